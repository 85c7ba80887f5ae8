// A GTK module for the end-to-end tests, never part of the product. Loaded into the control's
// window process the way a desktop loads modules (the display's Gtk/Modules setting, or
// GTK_MODULES where the environment keeps it), it lists each top-level window once drawn: its
// title and every widget shown, as read back from GTK, as one JSON line appended to the root
// window's _CONTROL_TEST_WIDGETS property. The display carries the listing, so the tests read it
// whoever the window process runs as and wherever its standard error goes.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

// GTK's and GLib's types as the calls below see them: opaque objects, plain integers.
struct GtkWidget;
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
using GBoolean = int;
using GType = std::size_t;
using GCallback = void (*)();
using GSourceFunc = GBoolean (*)(void*);
struct GSList {
    void* data;
    GSList* next;
};
// Pango's attributes as its headers lay them out: the class first, whose type is its first field.
struct PangoAttrClass {
    int type;
};
struct PangoAttribute {
    const PangoAttrClass* klass;
    unsigned int startIndex, endIndex;
};
struct PangoAttrInt {
    PangoAttribute attr;
    int value;
};
struct GValue {
    GType type;
    unsigned long long data[2];
};
using GEmissionHook = GBoolean (*)(void* hint, unsigned int count, const GValue* values, void* data);

constexpr int GConnectAfter = 1;
constexpr int GtkWindowToplevel = 0;
constexpr int GdkPropModeAppend = 2;
const char ListingKey[] = "control-test-widget-listing";

#define LISTING_CALLS(X)                                                                         \
    X(void*, g_type_class_ref, (GType))                                                          \
    X(unsigned int, g_signal_lookup, (const char*, GType))                                       \
    X(unsigned long, g_signal_add_emission_hook, (unsigned int, unsigned int, GEmissionHook, void*, void*)) \
    X(unsigned long, g_signal_connect_data, (void*, const char*, GCallback, void*, void*, int)) \
    X(void, g_signal_handler_disconnect, (void*, unsigned long))                                 \
    X(void*, g_value_get_object, (const GValue*))                                                \
    X(void*, g_object_get_data, (void*, const char*))                                            \
    X(void, g_object_set_data, (void*, const char*, void*))                                      \
    X(void*, g_object_ref, (void*))                                                              \
    X(void, g_object_unref, (void*))                                                             \
    X(unsigned int, g_idle_add, (GSourceFunc, void*))                                            \
    X(GBoolean, g_type_check_instance_is_a, (void*, GType))                                      \
    X(const char*, g_type_name, (GType))                                                         \
    X(void, g_list_free, (GList*))                                                               \
    X(GType, gtk_widget_get_type, ())                                                            \
    X(GType, gtk_window_get_type, ())                                                            \
    X(GType, gtk_container_get_type, ())                                                         \
    X(GType, gtk_label_get_type, ())                                                             \
    X(GType, gtk_button_get_type, ())                                                            \
    X(GType, gtk_scrolled_window_get_type, ())                                                   \
    X(GType, gtk_image_get_type, ())                                                             \
    X(GType, gtk_spinner_get_type, ())                                                           \
    X(int, gtk_window_get_window_type, (GtkWidget*))                                             \
    X(const char*, gtk_window_get_title, (GtkWidget*))                                           \
    X(GBoolean, gtk_widget_get_mapped, (GtkWidget*))                                             \
    X(GBoolean, gtk_widget_get_sensitive, (GtkWidget*))                                          \
    X(GBoolean, gtk_widget_get_can_focus, (GtkWidget*))                                          \
    X(GBoolean, gtk_widget_is_focus, (GtkWidget*))                                               \
    X(GBoolean, gtk_widget_has_default, (GtkWidget*))                                            \
    X(const char*, gtk_widget_get_name, (GtkWidget*))                                            \
    X(void*, gtk_widget_get_style_context, (GtkWidget*))                                         \
    X(GBoolean, gtk_style_context_has_class, (void*, const char*))                               \
    X(GList*, gtk_container_get_children, (GtkWidget*))                                          \
    X(const char*, gtk_label_get_text, (GtkWidget*))                                             \
    X(GBoolean, gtk_label_get_selectable, (GtkWidget*))                                          \
    X(void*, gtk_label_get_layout, (GtkWidget*))                                                 \
    X(int, pango_layout_get_line_count, (void*))                                                 \
    X(const char*, gtk_button_get_label, (GtkWidget*))                                           \
    X(GtkWidget*, gtk_bin_get_child, (GtkWidget*))                                               \
    X(GtkWidget*, gtk_widget_get_toplevel, (GtkWidget*))                                         \
    X(unsigned int, gtk_label_get_mnemonic_keyval, (GtkWidget*))                                 \
    X(void*, gtk_label_get_attributes, (GtkWidget*))                                             \
    X(GSList*, pango_attr_list_get_attributes, (void*))                                          \
    X(void, pango_attribute_destroy, (PangoAttribute*))                                          \
    X(void, g_slist_free, (GSList*))                                                             \
    X(PangoAttribute*, pango_attr_insert_hyphens_new, (GBoolean))                                \
    X(void*, gtk_scrolled_window_get_vadjustment, (GtkWidget*))                                  \
    X(GtkWidget*, gtk_scrolled_window_get_vscrollbar, (GtkWidget*))                              \
    X(GBoolean, gtk_scrolled_window_get_overlay_scrolling, (GtkWidget*))                         \
    X(double, gtk_adjustment_get_upper, (void*))                                                 \
    X(double, gtk_adjustment_get_page_size, (void*))                                             \
    X(void, gtk_image_get_icon_name, (GtkWidget*, const char**, int*))                           \
    X(void*, gdk_display_get_default, ())                                                        \
    X(void, gdk_display_flush, (void*))                                                          \
    X(void*, gdk_get_default_root_window, ())                                                    \
    X(void*, gdk_atom_intern, (const char*, GBoolean))                                           \
    X(void, gdk_property_change, (void*, void*, void*, int, int, const unsigned char*, int))

struct Api {
#define LISTING_POINTER(result, name, args) result(*name) args = nullptr;
    LISTING_CALLS(LISTING_POINTER)
#undef LISTING_POINTER
};

Api gtk;

std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Whether Pango puts a hyphen where a line of the label wraps inside a word: its insert-hyphens
// attribute's value, or null where the label sets none (Pango's default, since 1.44: it does).
std::string InsertsHyphens(GtkWidget* label) {
    void* list = gtk.gtk_label_get_attributes(label);
    if (list == nullptr) return "null";
    // The type of the attribute, as Pango numbers it, from one made here.
    PangoAttribute* sample = gtk.pango_attr_insert_hyphens_new(0);
    const int insertHyphens = sample->klass->type;
    gtk.pango_attribute_destroy(sample);
    std::string value = "null";
    GSList* attributes = gtk.pango_attr_list_get_attributes(list);
    for (GSList* a = attributes; a != nullptr; a = a->next) {
        auto* attribute = static_cast<PangoAttribute*>(a->data);
        if (attribute->klass->type == insertHyphens)
            value = Bool(reinterpret_cast<PangoAttrInt*>(attribute)->value != 0);
        gtk.pango_attribute_destroy(attribute);
    }
    gtk.g_slist_free(attributes);
    return value;
}

GBoolean PrintWidgets(void* data);

// A label whose text changes once the window is listed (a count that goes up) has the window
// listed again, as a line of its own.
void TextChanged(GtkWidget* label, void*, void*) {
    gtk.g_idle_add(&PrintWidgets, gtk.g_object_ref(gtk.gtk_widget_get_toplevel(label)));
}

void ListWidget(GtkWidget* widget, std::string& out) {
    if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_label_get_type()) &&
        gtk.g_object_get_data(widget, ListingKey) == nullptr) {
        gtk.g_signal_connect_data(widget, "notify::label", reinterpret_cast<GCallback>(&TextChanged), nullptr,
                                  nullptr, 0);
        gtk.g_object_set_data(widget, ListingKey, widget);
    }
    if (!gtk.gtk_widget_get_mapped(widget)) return;
    std::string fields;
    if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_label_get_type())) {
        // Its lines as laid out (more than the text's own when it wraps), and whether it can be
        // selected.
        fields = "\"text\":" + JsonString(gtk.gtk_label_get_text(widget)) +
                 ",\"lines\":" + std::to_string(gtk.pango_layout_get_line_count(gtk.gtk_label_get_layout(widget))) +
                 ",\"selectable\":" + Bool(gtk.gtk_label_get_selectable(widget)) +
                 ",\"hyphens\":" + InsertsHyphens(widget) +
                 ",\"focusable\":" + Bool(gtk.gtk_widget_get_can_focus(widget));
    } else if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_button_get_type())) {
        // What it shows, what it was given (an underscore marks the access key), and that key.
        GtkWidget* child = gtk.gtk_bin_get_child(widget);
        const bool labelled = child != nullptr && gtk.g_type_check_instance_is_a(child, gtk.gtk_label_get_type());
        const unsigned int key = labelled ? gtk.gtk_label_get_mnemonic_keyval(child) : 0;
        const char keyText[2] = {key > 0x20 && key < 0x7F ? static_cast<char>(key) : '\0', '\0'};
        fields = "\"text\":" + JsonString(labelled ? gtk.gtk_label_get_text(child) : "") +
                 ",\"label\":" + JsonString(gtk.gtk_button_get_label(widget)) +
                 ",\"key\":" + JsonString(keyText) + ",\"destructive\":" +
                 Bool(gtk.gtk_style_context_has_class(gtk.gtk_widget_get_style_context(widget), "destructive-action"));
    } else if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_scrolled_window_get_type())) {
        // Whether all it holds is in view, and whether its vertical scroll bar is shown (for
        // good, not as an overlay that shows only under the pointer).
        void* vertical = gtk.gtk_scrolled_window_get_vadjustment(widget);
        const bool fits = gtk.gtk_adjustment_get_upper(vertical) <= gtk.gtk_adjustment_get_page_size(vertical) + 0.5;
        GtkWidget* bar = gtk.gtk_scrolled_window_get_vscrollbar(widget);
        fields = std::string("\"fits\":") + Bool(fits) +
                 ",\"scrollbar\":" + Bool(bar != nullptr && gtk.gtk_widget_get_mapped(bar) &&
                                           !gtk.gtk_scrolled_window_get_overlay_scrolling(widget));
    } else if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_image_get_type())) {
        const char* name = nullptr;
        int size = 0;
        gtk.gtk_image_get_icon_name(widget, &name, &size);
        fields = "\"icon\":" + JsonString(name);
    } else if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_spinner_get_type())) {
        fields = "\"spinner\":true";
    }
    if (!fields.empty()) {
        if (out.back() != '[') out += ',';
        // G_OBJECT_TYPE: an instance starts with its class, a class with its type.
        const GType type = **reinterpret_cast<GType**>(widget);
        out += "{\"type\":" + JsonString(gtk.g_type_name(type)) + ",\"name\":" +
               JsonString(gtk.gtk_widget_get_name(widget)) + "," + fields +
               ",\"sensitive\":" + Bool(gtk.gtk_widget_get_sensitive(widget)) +
               ",\"focus\":" + Bool(gtk.gtk_widget_is_focus(widget)) +
               ",\"default\":" + Bool(gtk.gtk_widget_has_default(widget)) + "}";
    }
    // A button's own label is its text, listed with it.
    const bool button = gtk.g_type_check_instance_is_a(widget, gtk.gtk_button_get_type());
    if (!button && gtk.g_type_check_instance_is_a(widget, gtk.gtk_container_get_type())) {
        GList* children = gtk.gtk_container_get_children(widget);
        for (GList* child = children; child != nullptr; child = child->next)
            ListWidget(static_cast<GtkWidget*>(child->data), out);
        gtk.g_list_free(children);
    }
}

// One line per window, appended in one request, so that the lines of several window processes
// on one display never mix.
void Publish(const std::string& line) {
    gtk.gdk_property_change(gtk.gdk_get_default_root_window(), gtk.gdk_atom_intern("_CONTROL_TEST_WIDGETS", 0),
                            gtk.gdk_atom_intern("UTF8_STRING", 0), 8, GdkPropModeAppend,
                            reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
    gtk.gdk_display_flush(gtk.gdk_display_get_default());
}

// Once the first drawing has gone out. A window no longer on the screen is not listed.
GBoolean PrintWidgets(void* data) {
    GtkWidget* window = static_cast<GtkWidget*>(data);
    if (gtk.gtk_widget_get_mapped(window)) {
        std::string line = "{\"title\":" + JsonString(gtk.gtk_window_get_title(window)) + ",\"widgets\":[";
        ListWidget(window, line);
        Publish(line + "]}\n");
    }
    gtk.g_object_unref(window);
    return 0;  // once
}

// After the window's first complete drawing.
GBoolean AfterDraw(GtkWidget* window, void*, void*) {
    const auto handler = reinterpret_cast<unsigned long>(gtk.g_object_get_data(window, ListingKey));
    gtk.g_signal_handler_disconnect(window, handler);
    gtk.g_idle_add(&PrintWidgets, gtk.g_object_ref(window));
    return 0;
}

// Every widget that is mapped passes here; each top-level window is watched from its first map.
GBoolean Mapped(void*, unsigned int count, const GValue* values, void*) {
    void* widget = count > 0 ? gtk.g_value_get_object(&values[0]) : nullptr;
    if (widget != nullptr && gtk.g_type_check_instance_is_a(widget, gtk.gtk_window_get_type()) &&
        gtk.gtk_window_get_window_type(static_cast<GtkWidget*>(widget)) == GtkWindowToplevel &&
        gtk.g_object_get_data(widget, ListingKey) == nullptr) {
        const unsigned long handler = gtk.g_signal_connect_data(
            widget, "draw", reinterpret_cast<GCallback>(&AfterDraw), nullptr, nullptr, GConnectAfter);
        gtk.g_object_set_data(widget, ListingKey, reinterpret_cast<void*>(handler));
    }
    return 1;  // stays for the next window
}

bool Resolve() {
    // The process has GTK already; dlsym on its handle also finds GLib's, GObject's, GDK's and
    // Pango's calls, which GTK depends on.
    void* library = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    bool complete = true;
#define LISTING_RESOLVE(result, name, args)                                   \
    gtk.name = reinterpret_cast<result(*) args>(::dlsym(library, #name));     \
    complete = complete && gtk.name != nullptr;
    LISTING_CALLS(LISTING_RESOLVE)
#undef LISTING_RESOLVE
    return complete;
}

}  // namespace

// Called by GTK once, as it loads the module.
extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {
    if (!Resolve()) {
        std::fputs("widget listing: GTK's calls not found, no window is listed\n", stderr);
        return;
    }
    gtk.g_type_class_ref(gtk.gtk_window_get_type());  // the signals exist once the class does
    const unsigned int map = gtk.g_signal_lookup("map", gtk.gtk_widget_get_type());
    if (map != 0) gtk.g_signal_add_emission_hook(map, 0, &Mapped, nullptr, nullptr);
}
