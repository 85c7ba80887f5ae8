// Linux: the debug listing of a GTK window's widgets, for the end-to-end tests.
#include "platform/linux/ui/gtk_widget_listing.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/posix/support.h"

namespace platform::linux_layer {
namespace {

constexpr int GConnectAfter = 1;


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

void ListWidget(const Api& gtk, GtkWidget* widget, std::string& out) {
    if (!gtk.gtk_widget_get_mapped(widget)) return;
    std::string fields;
    if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_label_get_type())) {
        // Its lines as laid out (more than the text's own when it wraps), and whether it can be
        // selected.
        fields = "\"text\":" + JsonString(gtk.gtk_label_get_text(widget)) +
                 ",\"lines\":" + std::to_string(gtk.pango_layout_get_line_count(gtk.gtk_label_get_layout(widget))) +
                 ",\"selectable\":" + Bool(gtk.gtk_label_get_selectable(widget)) +
                 ",\"focusable\":" + Bool(gtk.gtk_widget_get_can_focus(widget));
    } else if (gtk.g_type_check_instance_is_a(widget, gtk.gtk_button_get_type())) {
        fields = "\"text\":" + JsonString(gtk.gtk_button_get_label(widget)) + ",\"destructive\":" +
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
            ListWidget(gtk, static_cast<GtkWidget*>(child->data), out);
        gtk.g_list_free(children);
    }
}

GBoolean PrintWidgets(void* data) {
    static_cast<WidgetListing*>(data)->Print();
    return 0;  // once
}

// After the window's first complete drawing, once the drawing has gone out.
GBoolean AfterDraw(GtkWidget*, void*, void* data) {
    static_cast<WidgetListing*>(data)->Drawn();
    return 0;
}

}  // namespace

bool WidgetListingWanted() {
    const char* value = std::getenv("CONTROL_DEBUG_WIDGETS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

WidgetListing::WidgetListing(const Api& gtk, GtkWidget* window) : gtk_(gtk), window_(window) {
    if (WidgetListingWanted())
        gtk_.g_signal_connect_data(window_, "draw", reinterpret_cast<GCallback>(&AfterDraw), this, nullptr,
                                   GConnectAfter);
}

WidgetListing::~WidgetListing() {
    // A print still pending would read a window that is gone.
    if (idle_ != 0) gtk_.g_source_remove(idle_);
}

void WidgetListing::Drawn() {
    if (drawn_) return;
    drawn_ = true;
    idle_ = gtk_.g_idle_add(&PrintWidgets, this);
}

void WidgetListing::Print() {
    idle_ = 0;
    std::string line = "control-debug-widgets: {\"title\":" + JsonString(gtk_.gtk_window_get_title(window_)) +
                       ",\"widgets\":[";
    ListWidget(gtk_, window_, line);
    line += "]}\n";
    WriteAll(2, line);
}

}  // namespace platform::linux_layer
