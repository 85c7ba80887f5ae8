// Linux: the task dialog and the message boxes as GTK 3 windows (GTK loaded at run time).
#include "platform/linux/gtk_dialogs_linux.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/linux/gtk_loader.h"
#include "platform/linux/gtk_widget_listing.h"
#include "platform/linux/task_dialog_shared.h"
#include "platform/linux/terminal.h"
#include "platform/ui.h"

namespace platform::linux_gtk {
namespace {

// Sizes in GTK's logical pixels: GTK multiplies them by the display's scale.
constexpr int Border = 12;
constexpr int Spacing = 12;
constexpr int ContentMaxWidth = 900;
constexpr int ContentMaxHeight = 420;
constexpr int TextWidthChars = 72;

struct OpenDialog {
    std::vector<std::pair<int, GtkWidget*>> buttons;
};

std::map<Handle, OpenDialog*> g_dialogs;  // the GTK task dialogs open now, by their window handle

// The text as the terminal shows it, so that a name's own line breaks and controls cannot forge
// or hide lines of the report in the window either; only the text's own CR LF breaks a line.
std::string Utf8(const char16_t* text) {
    if (text == nullptr) return std::string();
    return Utf16ToDisplayUtf8(BytesToUtf16(linux_terminal::ShowableText(text, linux_terminal::Charset::Utf8)));
}

// Attributes for a whole label, so that its text is set as plain text, never parsed as markup
// (which would also turn CR LF into LF).
void SetAttributes(const Api& gtk, GtkWidget* label, std::initializer_list<PangoAttribute*> attributes) {
    PangoAttrList* list = gtk.pango_attr_list_new();
    for (PangoAttribute* attribute : attributes) gtk.pango_attr_list_insert(list, attribute);
    gtk.gtk_label_set_attributes(label, list);
    gtk.pango_attr_list_unref(list);
}

const char* IconName(uint16_t taskDialogIcon) {
    switch (taskDialogIcon) {
        case TdInformationIcon: return "dialog-information";
        case TdWarningIcon: return "dialog-warning";
        case TdErrorIcon: return "dialog-error";
        case TdShieldIcon: return "dialog-password";
        default: return nullptr;
    }
}

const char* MessageBoxIconName(uint32_t style) {
    switch (style & 0xF0u) {
        case MbIconError: return "dialog-error";
        case 0x20u: return "dialog-question";
        case 0x30u: return "dialog-warning";
        case MbIconInformation: return "dialog-information";
        default: return nullptr;
    }
}

// A dialog of GTK's without a header bar (as GNOME's setting would have it), so that the buttons
// sit at the bottom as on Windows.
GtkWidget* NewDialog(const Api& gtk, const std::string& title, bool resizable) {
    auto* dialog = static_cast<GtkWidget*>(
        gtk.g_object_new(gtk.gtk_dialog_get_type(), "use-header-bar", 0, static_cast<const char*>(nullptr)));
    gtk.g_object_ref(dialog);  // ours until Finish, whatever GTK does with the window meanwhile
    gtk.gtk_window_set_title(dialog, title.c_str());
    gtk.gtk_window_set_position(dialog, GtkWinPosCenter);
    gtk.gtk_window_set_icon_name(dialog, "tarvik-control");
    gtk.gtk_window_set_resizable(dialog, resizable ? 1 : 0);
    gtk.gtk_container_set_border_width(gtk.gtk_dialog_get_content_area(dialog), Border);
    return dialog;
}

GtkWidget* WrappedLabel(const Api& gtk, const std::string& text) {
    GtkWidget* label = gtk.gtk_label_new(text.c_str());
    gtk.gtk_label_set_line_wrap(label, 1);
    gtk.gtk_label_set_line_wrap_mode(label, PangoWrapWordChar);
    gtk.gtk_label_set_max_width_chars(label, TextWidthChars);
    gtk.gtk_label_set_xalign(label, 0.0f);
    return label;
}

// The icon to the left of a column; returns the column.
GtkWidget* IconAndColumn(const Api& gtk, GtkWidget* dialog, const char* iconName) {
    GtkWidget* row = gtk.gtk_box_new(GtkOrientationHorizontal, Spacing);
    if (iconName != nullptr) {
        GtkWidget* icon = gtk.gtk_image_new_from_icon_name(iconName, GtkIconSizeDialog);
        gtk.gtk_widget_set_valign(icon, GtkAlignStart);
        gtk.gtk_box_pack_start(row, icon, 0, 0, 0);
    }
    GtkWidget* column = gtk.gtk_box_new(GtkOrientationVertical, Spacing);
    gtk.gtk_box_pack_start(row, column, 1, 1, 0);
    gtk.gtk_box_pack_start(gtk.gtk_dialog_get_content_area(dialog), row, 1, 1, 0);
    return column;
}

GtkWidget* AddButton(const Api& gtk, GtkWidget* dialog, const std::string& text, int id) {
    // A plain label: the text is shown as it stands, an underscore is no mnemonic.
    GtkWidget* button = gtk.gtk_button_new_with_label(text.c_str());
    gtk.gtk_widget_set_can_default(button, 1);
    gtk.gtk_dialog_add_action_widget(dialog, button, id);
    return button;
}

// Shows the dialog and runs it until `decide` accepts a response.
template <typename Decide>
void Run(const Api& gtk, GtkWidget* dialog, GtkWidget* focus, Decide decide) {
    {
        const WidgetListing listing(gtk, dialog);  // ends before the window does
        gtk.gtk_widget_show_all(dialog);
        if (focus != nullptr) gtk.gtk_widget_grab_focus(focus);
        gtk.gtk_window_present(dialog);  // to the front, as a box set to the foreground is
        while (!decide(gtk.gtk_dialog_run(dialog))) {
        }
    }
    gtk.gtk_widget_destroy(dialog);
    gtk.g_object_unref(dialog);
    // Let the window go from the screen now, not at the next window or the end of the process.
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration_do(0);
}

// The window of a task dialog with its icon and texts, without its buttons.
GtkWidget* TaskDialogWindow(const Api& gtk, const TaskDialogConfig& config) {
    GtkWidget* dialog = NewDialog(gtk, Utf8(config.windowTitle), true);
    GtkWidget* column = IconAndColumn(gtk, dialog, IconName(config.mainIcon));
    if (config.mainInstruction) {
        GtkWidget* instruction = WrappedLabel(gtk, Utf8(config.mainInstruction));
        gtk.gtk_widget_set_name(instruction, "instruction");
        SetAttributes(gtk, instruction, {gtk.pango_attr_weight_new(PangoWeightBold),
                                         gtk.pango_attr_scale_new(PangoScaleLarge)});
        gtk.gtk_box_pack_start(column, instruction, 0, 0, 0);
    }
    if (config.content) {
        // Monospaced and unchanged, line by line as it stands: no wrapping; scroll bars once it
        // is larger than the window may grow. A label, since its size is known at once (a text
        // view measures its text later, after the window has taken a size).
        GtkWidget* text = gtk.gtk_label_new(Utf8(config.content).c_str());
        SetAttributes(gtk, text, {gtk.pango_attr_family_new("monospace")});
        gtk.gtk_label_set_xalign(text, 0.0f);
        gtk.gtk_label_set_yalign(text, 0.0f);
        gtk.gtk_widget_set_name(text, "content");
        GtkWidget* scroller = gtk.gtk_scrolled_window_new(nullptr, nullptr);
        gtk.gtk_scrolled_window_set_policy(scroller, GtkPolicyAutomatic, GtkPolicyAutomatic);
        gtk.gtk_scrolled_window_set_propagate_natural_width(scroller, 1);
        gtk.gtk_scrolled_window_set_propagate_natural_height(scroller, 1);
        gtk.gtk_scrolled_window_set_max_content_width(scroller, ContentMaxWidth);
        gtk.gtk_scrolled_window_set_max_content_height(scroller, ContentMaxHeight);
        // Tab goes from button to button, as in the system's task dialog.
        gtk.gtk_widget_set_can_focus(scroller, 0);
        gtk.gtk_container_add(scroller, text);
        gtk.gtk_box_pack_start(column, scroller, 1, 1, 0);
    }
    if (config.footer) {
        GtkWidget* content = gtk.gtk_dialog_get_content_area(dialog);
        gtk.gtk_box_pack_start(content, gtk.gtk_separator_new(GtkOrientationHorizontal), 0, 0, Spacing);
        GtkWidget* footer = WrappedLabel(gtk, Utf8(config.footer));
        gtk.gtk_widget_set_name(footer, "footer");
        gtk.gtk_box_pack_start(content, footer, 0, 0, 0);
    }
    return dialog;
}

// Adds the dialog's own buttons first, then the common ones, as the system orders them, and
// makes the configured one the default; returns the default button.
GtkWidget* AddTaskDialogButtons(const Api& gtk, GtkWidget* dialog, const TaskDialogConfig& config,
                                OpenDialog& open) {
    for (uint32_t i = 0; i < config.buttonCount; ++i) {
        const int id = config.buttons[i].id;
        open.buttons.emplace_back(id, AddButton(gtk, dialog, Utf8(config.buttons[i].text), id));
    }
    for (const auto& common : linux_dialog::CommonButtons)
        if (config.commonButtons & common.flag)
            open.buttons.emplace_back(common.id, AddButton(gtk, dialog, common.text, common.id));
    if (open.buttons.empty()) open.buttons.emplace_back(IdOk, AddButton(gtk, dialog, "OK", IdOk));
    GtkWidget* defaultButton = open.buttons.front().second;
    for (const auto& [id, button] : open.buttons)
        if (id == config.defaultButton) defaultButton = button;
    for (const auto& [id, button] : open.buttons)
        if (button == defaultButton) gtk.gtk_dialog_set_default_response(dialog, id);
    return defaultButton;
}

}  // namespace

bool ShowTaskDialog(const TaskDialogConfig& config, int& pressed) {
    const Api* api = Gtk();
    if (api == nullptr) return false;
    const Api& gtk = *api;

    GtkWidget* dialog = TaskDialogWindow(gtk, config);
    OpenDialog open;
    GtkWidget* defaultButton = AddTaskDialogButtons(gtk, dialog, config, open);
    const bool cancellable = linux_dialog::Cancellable(config);
    if (!cancellable) gtk.gtk_window_set_deletable(dialog, 0);

    const linux_dialog::Registration<OpenDialog> registered(g_dialogs, reinterpret_cast<Handle>(dialog), open);
    auto notify = [&](uint32_t notification, uintptr_t wParam) {
        return linux_dialog::Notify(config, registered.window(), notification, wParam);
    };
    notify(TdnDialogConstructed, 0);
    notify(TdnCreated, 0);  // before it is shown: the callback may still disable a button

    pressed = IdCancel;
    Run(gtk, dialog, defaultButton, [&](int response) {
        if (response == GtkResponseDeleteEvent) {  // Esc or the window's close button
            if (!cancellable) return false;
            pressed = IdCancel;
            return true;
        }
        for (const auto& entry : open.buttons) {
            if (entry.first != response) continue;
            if (notify(TdnButtonClicked, static_cast<uintptr_t>(response)) == SFalse)
                return false;  // the callback keeps the dialog open
            pressed = response;
            return true;
        }
        pressed = IdCancel;  // the window went away otherwise
        return true;
    });
    notify(TdnDestroyed, 0);
    return true;
}

bool ShowMessageBox(const char16_t* text, const char16_t* title, uint32_t style) {
    const Api* api = Gtk();
    if (api == nullptr) return false;
    const Api& gtk = *api;
    GtkWidget* dialog = NewDialog(gtk, Utf8(title), false);
    GtkWidget* column = IconAndColumn(gtk, dialog, MessageBoxIconName(style));
    GtkWidget* message = WrappedLabel(gtk, Utf8(text));
    gtk.gtk_widget_set_name(message, "message");
    gtk.gtk_box_pack_start(column, message, 1, 1, 0);
    GtkWidget* ok = AddButton(gtk, dialog, "OK", IdOk);
    gtk.gtk_dialog_set_default_response(dialog, IdOk);
    // An OK box answers OK however it is closed, Esc and the close button included.
    Run(gtk, dialog, ok, [](int) { return true; });
    return true;
}

bool SendDialogMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const auto it = g_dialogs.find(window);
    if (it == g_dialogs.end()) return false;
    if (message == TdmEnableButton) {
        const Api& gtk = *Gtk();
        for (const auto& [id, button] : it->second->buttons)
            if (id == static_cast<int>(wParam)) gtk.gtk_widget_set_sensitive(button, lParam != 0 ? 1 : 0);
    }
    return true;
}

}  // namespace platform::linux_gtk
