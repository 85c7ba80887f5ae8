// Linux: the task dialog and the message boxes as GTK 3 windows (GTK loaded at run time), in the
// window process.
#include "platform/linux/ui/gtk_windows.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/unique_resource.h"
#include "platform/linux/ui/task_dialog_shared.h"
#include "platform/task_dialog.h"

namespace platform::linux_layer {

std::string WithAccessKey(const std::string& text, std::string& taken) {
    const size_t key = AccessKey(text, taken);
    std::string marked;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == key) marked += '_';
        if (text[i] == '_') marked += '_';
        marked += text[i];
    }
    return marked;
}

namespace {

// Owners of the toolkit's objects: the traits carry the loaded library whose call gives one back.
template <typename T, auto Unref>
struct GtkTraits {
    using Value = T*;
    const Api* gtk = nullptr;
    static T* Invalid() { return nullptr; }
    void Free(T* object) const { (gtk->*Unref)(object); }
};
using AttributeList = UniqueResource<GtkTraits<PangoAttrList, &Api::pango_attr_list_unref>>;
using WidgetList = UniqueResource<GtkTraits<GList, &Api::g_list_free>>;

// A dialog is ours from its making (we hold a reference of our own) until it is destroyed, so that
// whatever GTK does with the window meanwhile, no path leaves it on the screen.
struct DialogTraits {
    using Value = GtkWidget*;
    const Api* gtk = nullptr;
    static GtkWidget* Invalid() { return nullptr; }
    void Free(GtkWidget* dialog) const {
        gtk->gtk_widget_destroy(dialog);
        gtk->g_object_unref(dialog);
    }
};
using Dialog = UniqueResource<DialogTraits>;

// Sizes in GTK's logical pixels: GTK multiplies them by the display's scale.
constexpr int Border = 12;
constexpr int Spacing = 12;
constexpr int TextWidthChars = 72;
// What the window needs around the report's text: the icon, borders, the scroll bar and the
// window's frame across; the title bar, the instruction, the footer and the buttons down.
constexpr int ChromeWidth = 100;
constexpr int ChromeHeight = 220;
constexpr int ContentMinWidth = 320;
constexpr int ContentMinHeight = 160;

// The part of the screen that windows may take (less panels and docks), on the primary monitor.
GdkRectangle WorkArea(const Api& gtk) {
    GdkRectangle area{0, 0, 1024, 768};
    void* display = gtk.gdk_display_get_default();
    if (display == nullptr) return area;
    void* monitor = gtk.gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gtk.gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) gtk.gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// Attributes for a whole label, so that its text is set as plain text, never parsed as markup.
// Where a line wraps inside a word (a long path), no hyphen is put in: it would read as part of
// the name.
void SetAttributes(const Api& gtk, GtkWidget* label, std::initializer_list<PangoAttribute*> attributes) {
    const AttributeList list(gtk.pango_attr_list_new(), {&gtk});
    for (PangoAttribute* attribute : attributes) gtk.pango_attr_list_insert(list.get(), attribute);
    if (gtk.pango_attr_insert_hyphens_new != nullptr)
        gtk.pango_attr_list_insert(list.get(), gtk.pango_attr_insert_hyphens_new(0));
    gtk.gtk_label_set_attributes(label, list.get());  // which takes a reference of its own
}

// A dialog of GTK's without a header bar (as GNOME's setting would have it), so that the buttons
// sit at the bottom as on Windows.
Dialog NewDialog(const Api& gtk, const std::string& title, bool resizable) {
    auto* dialog = static_cast<GtkWidget*>(
        gtk.g_object_new(gtk.gtk_dialog_get_type(), "use-header-bar", 0, static_cast<const char*>(nullptr)));
    gtk.g_object_ref(dialog);  // the owner's reference
    Dialog owned(dialog, {&gtk});
    gtk.gtk_window_set_title(dialog, title.c_str());
    gtk.gtk_window_set_position(dialog, GtkWinPosCenter);
    gtk.gtk_window_set_icon_name(dialog, "tarvik-control");
    gtk.gtk_window_set_resizable(dialog, resizable ? 1 : 0);
    gtk.gtk_container_set_border_width(gtk.gtk_dialog_get_content_area(dialog), Border);
    return owned;
}

GtkWidget* WrappedLabel(const Api& gtk, const std::string& text) {
    GtkWidget* label = gtk.gtk_label_new(text.c_str());
    gtk.gtk_label_set_line_wrap(label, 1);
    gtk.gtk_label_set_line_wrap_mode(label, PangoWrapWordChar);
    gtk.gtk_label_set_max_width_chars(label, TextWidthChars);
    gtk.gtk_label_set_xalign(label, 0.0f);
    SetAttributes(gtk, label, {});
    return label;
}

// The icon to the left of a column; returns the column.
GtkWidget* IconAndColumn(const Api& gtk, GtkWidget* dialog, const std::string& iconName) {
    GtkWidget* row = gtk.gtk_box_new(GtkOrientationHorizontal, Spacing);
    if (!iconName.empty()) {
        GtkWidget* icon = gtk.gtk_image_new_from_icon_name(iconName.c_str(), GtkIconSizeDialog);
        gtk.gtk_widget_set_valign(icon, GtkAlignStart);
        gtk.gtk_box_pack_start(row, icon, 0, 0, 0);
    }
    GtkWidget* column = gtk.gtk_box_new(GtkOrientationVertical, Spacing);
    gtk.gtk_box_pack_start(row, column, 1, 1, 0);
    gtk.gtk_box_pack_start(gtk.gtk_dialog_get_content_area(dialog), row, 1, 1, 0);
    return column;
}

GtkWidget* AddButton(const Api& gtk, GtkWidget* dialog, const std::string& text, int id, std::string& taken) {
    GtkWidget* button = gtk.gtk_button_new_with_mnemonic(WithAccessKey(text, taken).c_str());
    gtk.gtk_widget_set_can_default(button, 1);
    gtk.gtk_dialog_add_action_widget(dialog, button, id);
    return button;
}

// Shows the dialog and runs it until `decide` accepts a response; `shown` runs once its widgets
// are shown, before the window is drawn.
template <typename Shown, typename Decide>
void Run(const Api& gtk, Dialog owned, GtkWidget* focus, Shown shown, Decide decide) {
    GtkWidget* dialog = owned.get();
    gtk.gtk_widget_show_all(dialog);
    shown();
    if (focus != nullptr) gtk.gtk_widget_grab_focus(focus);
    gtk.gtk_window_present(dialog);  // to the front, as a box set to the foreground is
    while (!decide(gtk.gtk_dialog_run(dialog))) {
    }
    owned.reset();
    // Let the window go from the screen now, not at the end of the process.
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration_do(0);
}

// The report's text in its scrolled window, and the most they may take of the screen.
struct SizedText {
    GtkWidget* text = nullptr;
    GtkWidget* scroller = nullptr;
    int maxWidth = 0, maxHeight = 0;
};

// Once the text is shown (before, GTK measures it as nothing): its height as it wraps at the width
// it gets, not at its natural width (which the scrolled window would ask for), so that it shows
// whole wherever the screen allows.
void FitText(const Api& gtk, const SizedText& sized) {
    if (sized.text == nullptr) return;
    int minWidth = 0, naturalWidth = 0, minHeight = 0, naturalHeight = 0;
    gtk.gtk_widget_get_preferred_width(sized.text, &minWidth, &naturalWidth);
    gtk.gtk_widget_get_preferred_height_for_width(sized.text, std::min(naturalWidth, sized.maxWidth), &minHeight,
                                                  &naturalHeight);
    gtk.gtk_scrolled_window_set_min_content_height(sized.scroller, std::min(naturalHeight, sized.maxHeight));
}

// The window of a task dialog with its icon and texts, without its buttons.
Dialog TaskDialogWindow(const Api& gtk, const WindowRequest& request, SizedText& sized) {
    Dialog owned = NewDialog(gtk, request.title, true);
    GtkWidget* dialog = owned.get();
    GtkWidget* column = IconAndColumn(gtk, dialog, request.icon);
    if (request.instruction) {
        GtkWidget* instruction = WrappedLabel(gtk, *request.instruction);
        gtk.gtk_widget_set_name(instruction, "instruction");
        SetAttributes(gtk, instruction, {gtk.pango_attr_weight_new(PangoWeightBold),
                                         gtk.pango_attr_scale_new(PangoScaleLarge)});
        gtk.gtk_box_pack_start(column, instruction, 0, 0, 0);
    }
    if (request.content) {
        // Monospaced, line by line as it stands; a line wider than the window may grow (a long
        // path) wraps at any character. The window takes the text's size up to the screen's work
        // area; beyond that a scroll bar is shown, always, not only under the pointer. The text
        // can be selected and copied, and takes the focus (Tab), where the keys scroll it. A
        // label, since its size is known at once (a text view measures its text later, after the
        // window has taken a size).
        GtkWidget* text = gtk.gtk_label_new(request.content->c_str());
        SetAttributes(gtk, text, {gtk.pango_attr_family_new("monospace")});
        gtk.gtk_label_set_xalign(text, 0.0f);
        gtk.gtk_label_set_yalign(text, 0.0f);
        gtk.gtk_label_set_line_wrap(text, 1);
        gtk.gtk_label_set_line_wrap_mode(text, PangoWrapChar);
        gtk.gtk_label_set_selectable(text, 1);
        gtk.gtk_widget_set_name(text, "content");
        const GdkRectangle area = WorkArea(gtk);
        const int maxWidth = std::max(ContentMinWidth, area.width - ChromeWidth);
        const int maxHeight = std::max(ContentMinHeight, area.height - ChromeHeight);
        GtkWidget* scroller = gtk.gtk_scrolled_window_new(nullptr, nullptr);
        gtk.gtk_scrolled_window_set_policy(scroller, GtkPolicyNever, GtkPolicyAutomatic);
        gtk.gtk_scrolled_window_set_overlay_scrolling(scroller, 0);
        gtk.gtk_scrolled_window_set_propagate_natural_width(scroller, 1);
        gtk.gtk_scrolled_window_set_propagate_natural_height(scroller, 1);
        gtk.gtk_scrolled_window_set_max_content_width(scroller, maxWidth);
        gtk.gtk_scrolled_window_set_max_content_height(scroller, maxHeight);
        gtk.gtk_widget_set_can_focus(scroller, 0);  // the text takes the focus, not its frame
        gtk.gtk_container_add(scroller, text);
        gtk.gtk_box_pack_start(column, scroller, 1, 1, 0);
        sized = {text, scroller, maxWidth, maxHeight};
    }
    if (request.footer) {
        GtkWidget* content = gtk.gtk_dialog_get_content_area(dialog);
        gtk.gtk_box_pack_start(content, gtk.gtk_separator_new(GtkOrientationHorizontal), 0, 0, Spacing);
        GtkWidget* footer = WrappedLabel(gtk, *request.footer);
        gtk.gtk_widget_set_name(footer, "footer");
        gtk.gtk_box_pack_start(content, footer, 0, 0, 0);
    }
    return owned;
}

int32_t RunTaskDialog(const Api& gtk, const WindowRequest& request, const PressHandler& pressedHandler) {
    SizedText sized;
    Dialog owned = TaskDialogWindow(gtk, request, sized);
    GtkWidget* dialog = owned.get();
    std::vector<std::pair<int32_t, GtkWidget*>> buttons;
    GtkWidget* defaultButton = nullptr;
    std::string taken;  // the buttons' access keys
    for (const auto& b : request.buttons) {
        GtkWidget* button = AddButton(gtk, dialog, b.text, b.id, taken);
        if (!b.enabled) gtk.gtk_widget_set_sensitive(button, 0);
        if (b.destructive) gtk.gtk_style_context_add_class(gtk.gtk_widget_get_style_context(button), "destructive-action");
        buttons.emplace_back(b.id, button);
        if (b.id == request.defaultButton && defaultButton == nullptr) defaultButton = button;
    }
    if (buttons.empty()) buttons.emplace_back(IdOk, AddButton(gtk, dialog, "OK", IdOk, taken));
    if (defaultButton == nullptr) defaultButton = buttons.front().second;
    for (const auto& [id, button] : buttons)
        if (button == defaultButton) gtk.gtk_dialog_set_default_response(dialog, id);
    if (!request.cancellable) gtk.gtk_window_set_deletable(dialog, 0);
    // Tab goes from the default button to the others first, as in the system's task dialog, and
    // then to the text.
    const WidgetList chain(gtk.g_list_append(nullptr, defaultButton), {&gtk});
    for (const auto& [id, button] : buttons)
        if (button != defaultButton) gtk.g_list_append(chain.get(), button);  // the start stays
    gtk.gtk_container_set_focus_chain(gtk.gtk_dialog_get_action_area(dialog), chain.get());

    const auto enable = [&](int32_t id, bool on) {
        for (const auto& [buttonId, button] : buttons)
            if (buttonId == id) gtk.gtk_widget_set_sensitive(button, on ? 1 : 0);
    };
    int32_t pressed = IdCancel;
    Run(gtk, std::move(owned), defaultButton, [&] { FitText(gtk, sized); }, [&](int response) {
        if (response == GtkResponseDeleteEvent) {  // Esc or the window's close button
            if (!request.cancellable) return false;
            pressed = IdCancel;
            return true;
        }
        for (const auto& entry : buttons) {
            if (entry.first != response) continue;
            if (!pressedHandler(response, enable)) return false;  // the control keeps it open
            pressed = response;
            return true;
        }
        pressed = IdCancel;  // the window went away otherwise
        return true;
    });
    return pressed;
}

int32_t RunMessageBox(const Api& gtk, const WindowRequest& request) {
    Dialog owned = NewDialog(gtk, request.title, false);
    GtkWidget* dialog = owned.get();
    GtkWidget* column = IconAndColumn(gtk, dialog, request.icon);
    GtkWidget* message = WrappedLabel(gtk, request.content.value_or(std::string()));
    gtk.gtk_widget_set_name(message, "message");
    gtk.gtk_box_pack_start(column, message, 1, 1, 0);
    std::string taken;
    GtkWidget* ok = AddButton(gtk, dialog, "OK", IdOk, taken);
    gtk.gtk_dialog_set_default_response(dialog, IdOk);
    // An OK box answers OK however it is closed, Esc and the close button included.
    Run(gtk, std::move(owned), ok, [] {}, [](int) { return true; });
    return IdOk;
}

constexpr int SpinnerSize = 32;
constexpr int ProgressMinWidth = 360;

// A progress window as it runs: the label of its count, which the control's later requests set.
struct ProgressWindow {
    const Api* gtk;
    GtkWidget* count;
};

// What the control sends: the request again with a new count, or nothing more (it has closed the
// channel, or sent what is no request): the work is done.
GBoolean ProgressChanged(int channel, unsigned int condition, void* data) {
    const auto* window = static_cast<const ProgressWindow*>(data);
    const Api& gtk = *window->gtk;
    if (condition & GIoIn) {
        if (const std::optional<WindowRequest> again = ReceiveRequest(channel)) {
            if (again->footer) {
                gtk.gtk_label_set_text(window->count, again->footer->c_str());
                gtk.gtk_widget_show(window->count);
            }
            return 1;  // and the next
        }
    }
    gtk.gtk_main_quit();
    return 0;
}

GBoolean KeepOpen(GtkWidget*, void*, void*) { return 1; }

}  // namespace

void RunProgress(const Api& gtk, const WindowRequest& request, int channel) {
    Dialog owned = NewDialog(gtk, request.title, false);
    GtkWidget* dialog = owned.get();
    gtk.gtk_window_set_deletable(dialog, 0);
    // The work goes on whatever is done to its window: closing it would only hide that.
    gtk.g_signal_connect_data(dialog, "delete-event", reinterpret_cast<GCallback>(&KeepOpen), nullptr, nullptr, 0);
    GtkWidget* row = gtk.gtk_box_new(GtkOrientationHorizontal, Spacing);
    GtkWidget* spinner = gtk.gtk_spinner_new();
    gtk.gtk_widget_set_size_request(spinner, SpinnerSize, SpinnerSize);
    gtk.gtk_widget_set_valign(spinner, GtkAlignStart);
    gtk.gtk_widget_set_name(spinner, "spinner");
    gtk.gtk_box_pack_start(row, spinner, 0, 0, 0);
    GtkWidget* column = gtk.gtk_box_new(GtkOrientationVertical, Spacing);
    gtk.gtk_widget_set_size_request(column, ProgressMinWidth, -1);  // a short path leaves it room
    gtk.gtk_box_pack_start(row, column, 1, 1, 0);
    gtk.gtk_box_pack_start(gtk.gtk_dialog_get_content_area(dialog), row, 1, 1, 0);
    GtkWidget* instruction = WrappedLabel(gtk, request.instruction.value_or(std::string()));
    gtk.gtk_widget_set_name(instruction, "instruction");
    SetAttributes(gtk, instruction, {gtk.pango_attr_weight_new(PangoWeightBold),
                                     gtk.pango_attr_scale_new(PangoScaleLarge)});
    gtk.gtk_box_pack_start(column, instruction, 0, 0, 0);
    // The path wraps at any character, as the report's does; it is plain text, never markup.
    GtkWidget* file = WrappedLabel(gtk, request.content.value_or(std::string()));
    gtk.gtk_label_set_line_wrap_mode(file, PangoWrapChar);
    gtk.gtk_widget_set_name(file, "content");
    gtk.gtk_box_pack_start(column, file, 0, 0, 0);
    // How far a shutdown has come, once the control has said.
    GtkWidget* count = WrappedLabel(gtk, request.footer.value_or(std::string()));
    gtk.gtk_widget_set_name(count, "count");
    gtk.gtk_widget_set_no_show_all(count, request.footer ? 0 : 1);
    gtk.gtk_box_pack_start(column, count, 0, 0, 0);
    gtk.gtk_widget_show_all(dialog);
    gtk.gtk_spinner_start(spinner);
    gtk.gtk_window_present(dialog);
    ProgressWindow window{&gtk, count};
    gtk.g_unix_fd_add(channel, GIoIn | GIoHup | GIoErr, &ProgressChanged, &window);
    gtk.gtk_main();
    owned.reset();
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration_do(0);
}

int32_t RunWindow(const Api& gtk, const WindowRequest& request, const PressHandler& pressed) {
    return request.kind == WindowRequest::Kind::MessageBox ? RunMessageBox(gtk, request)
                                                           : RunTaskDialog(gtk, request, pressed);
}

}  // namespace platform::linux_layer
