// Linux: GTK 3 loaded at run time with dlopen, so that the program neither links against GTK
// nor needs its headers, and still runs where GTK is not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::linux_layer {

// GTK's and GLib's types as the few calls below see them: opaque objects, plain integers.
struct GtkWidget;
// Declared but never defined here, so the program can hold it only by pointer. It is counted:
// pango_attr_list_new gives the first reference and pango_attr_list_unref gives it back. A label
// that was given the list keeps a reference of its own.
struct PangoAttrList;
// pango_attr_list_insert takes the attribute over, so it must not be freed or put in a second list
// afterwards. That is why the calls below include none that destroys an attribute.
struct PangoAttribute;
// Unlike the opaque types, this one is laid out in full and must match GLib's own node, field for
// field, because GLib allocates and fills it. An empty list is nullptr, and g_list_append returns
// the head, which has to be kept: on an empty list it is the new node.
struct GList {
    // Not owned by the list: g_list_free frees the nodes and leaves what they point to alone.
    void* data;
    // nullptr in the last node, which ends a walk through the list.
    GList* next;
    GList* prev;
};
// Memory of the caller's that gdk_monitor_get_workarea writes to, so the four ints and their order
// must stay as GDK has them; a smaller struct would be written past its end.
struct GdkRectangle {
    // x and y place the area among all monitors, so they need not be 0: a second monitor to the
    // right of one 1920 wide starts at x 1920. Sizes are in GDK's application pixels, which a
    // scaled display maps to more than one device pixel each.
    int x, y, width, height;
};
using GBoolean = int;
using GType = std::size_t;
using GCallback = void (*)();
using GUnixFdSourceFunc = GBoolean (*)(int fd, unsigned int condition, void* data);

// Bits for g_unix_fd_add, joined with |: all three make 25. The callback gets those that hold in
// `condition`, and several may hold at once: a pipe whose writer has gone can report 17, input and
// hang-up, while bytes are still to be read. So test with &, not ==. A callback that returns 0
// removes its source.
inline constexpr unsigned int GIoIn = 1, GIoErr = 8, GIoHup = 16;
// The first argument of gtk_box_new and gtk_separator_new. For a box it is the direction in which
// children are placed, for a separator the direction of the line, so rows stacked in a vertical
// box are divided by a horizontal separator.
inline constexpr int GtkOrientationHorizontal = 0;
inline constexpr int GtkOrientationVertical = 1;
// For gtk_widget_set_valign this is the top. GTK's default is 0, fill, which stretches a widget
// over the height it is given.
inline constexpr int GtkAlignStart = 1;
// One of GTK's named icon sizes, not a number of pixels; GTK's usual size for it is 48 pixels.
inline constexpr int GtkIconSizeDialog = 6;
// A scrollbar appears only when the content is larger than the space.
// gtk_scrolled_window_set_policy takes the horizontal policy first, then the vertical one.
inline constexpr int GtkPolicyAutomatic = 1;
inline constexpr int GtkWinPosCenter = 1;
// What gtk_dialog_run returns when the window is closed rather than answered. GTK keeps negative
// numbers for its own responses, so ids given to gtk_dialog_add_action_widget must not be
// negative, or a press could be taken for a close.
inline constexpr int GtkResponseDeleteEvent = -4;
// No scrollbar in that direction: the content's own size then decides the scrolled window's, so a
// line that cannot wrap makes it wider.
inline constexpr int GtkPolicyNever = 2;
// Breaks a line between any two characters, also inside a word. Like the mode below it has an
// effect only where gtk_label_set_line_wrap is on.
inline constexpr int PangoWrapChar = 1;
// Breaks between words, and inside a word only when it does not fit a line by itself, as a long
// path may not. Pango's plain word mode, 0, would let such a word widen the label.
inline constexpr int PangoWrapWordChar = 2;
inline constexpr int PangoWeightBold = 700;
// A factor on the label's own font size, not a size: a 10 point font becomes 12 point, and the
// user's font setting still counts.
inline constexpr double PangoScaleLarge = 1.2;

// Every call the dialogs make, resolved from the one library handle.
#define CONTROL_GTK_CALLS(X)                                                                      \
    X(GBoolean, gtk_init_check, (int*, char***))                                                  \
    X(GType, gtk_dialog_get_type, ())                                                             \
    X(void*, g_object_new, (GType, const char*, ...))                                             \
    X(unsigned long, g_signal_connect_data, (void*, const char*, GCallback, void*, void*, int))   \
    X(void*, g_object_ref, (void*))                                                               \
    X(void, g_object_unref, (void*))                                                              \
    X(GBoolean, gtk_events_pending, ())                                                           \
    X(GBoolean, gtk_main_iteration_do, (GBoolean))                                                \
    X(void, g_list_free, (GList*))                                                                \
    X(GtkWidget*, gtk_dialog_get_content_area, (GtkWidget*))                                      \
    X(void, gtk_dialog_add_action_widget, (GtkWidget*, GtkWidget*, int))                          \
    X(void, gtk_dialog_set_default_response, (GtkWidget*, int))                                   \
    X(int, gtk_dialog_run, (GtkWidget*))                                                          \
    X(void, gtk_window_set_title, (GtkWidget*, const char*))                                      \
    X(void, gtk_window_set_position, (GtkWidget*, int))                                           \
    X(void, gtk_window_set_icon_name, (GtkWidget*, const char*))                                  \
    X(void, gtk_window_set_deletable, (GtkWidget*, GBoolean))                                     \
    X(void, gtk_window_set_resizable, (GtkWidget*, GBoolean))                                     \
    X(void, gtk_window_present, (GtkWidget*))                                                     \
    X(void, gtk_container_add, (GtkWidget*, GtkWidget*))                                          \
    X(void, gtk_container_set_border_width, (GtkWidget*, unsigned int))                           \
    X(GtkWidget*, gtk_box_new, (int, int))                                                        \
    X(void, gtk_box_pack_start, (GtkWidget*, GtkWidget*, GBoolean, GBoolean, unsigned int))       \
    X(GtkWidget*, gtk_separator_new, (int))                                                       \
    X(GtkWidget*, gtk_image_new_from_icon_name, (const char*, int))                               \
    X(GtkWidget*, gtk_label_new, (const char*))                                                   \
    X(void, gtk_label_set_attributes, (GtkWidget*, PangoAttrList*))                               \
    X(PangoAttrList*, pango_attr_list_new, ())                                                    \
    X(void, pango_attr_list_insert, (PangoAttrList*, PangoAttribute*))                            \
    X(void, pango_attr_list_unref, (PangoAttrList*))                                              \
    X(PangoAttribute*, pango_attr_weight_new, (int))                                              \
    X(PangoAttribute*, pango_attr_scale_new, (double))                                            \
    X(PangoAttribute*, pango_attr_family_new, (const char*))                                      \
    X(void, gtk_label_set_line_wrap, (GtkWidget*, GBoolean))                                      \
    X(void, gtk_label_set_line_wrap_mode, (GtkWidget*, int))                                      \
    X(void, gtk_label_set_max_width_chars, (GtkWidget*, int))                                     \
    X(void, gtk_label_set_xalign, (GtkWidget*, float))                                            \
    X(void, gtk_label_set_yalign, (GtkWidget*, float))                                            \
    X(GtkWidget*, gtk_scrolled_window_new, (void*, void*))                                        \
    X(void, gtk_scrolled_window_set_policy, (GtkWidget*, int, int))                               \
    X(void, gtk_scrolled_window_set_propagate_natural_width, (GtkWidget*, GBoolean))              \
    X(void, gtk_scrolled_window_set_propagate_natural_height, (GtkWidget*, GBoolean))             \
    X(void, gtk_scrolled_window_set_max_content_width, (GtkWidget*, int))                         \
    X(void, gtk_scrolled_window_set_max_content_height, (GtkWidget*, int))                        \
    X(GtkWidget*, gtk_button_new_with_mnemonic, (const char*))                                    \
    X(void, gtk_widget_show_all, (GtkWidget*))                                                    \
    X(void, gtk_widget_show, (GtkWidget*))                                                        \
    X(void, gtk_widget_set_no_show_all, (GtkWidget*, GBoolean))                                   \
    X(void, gtk_label_set_text, (GtkWidget*, const char*))                                        \
    X(void, gtk_widget_destroy, (GtkWidget*))                                                     \
    X(void, gtk_widget_set_sensitive, (GtkWidget*, GBoolean))                                     \
    X(void, gtk_widget_set_can_focus, (GtkWidget*, GBoolean))                                     \
    X(void, gtk_widget_set_can_default, (GtkWidget*, GBoolean))                                   \
    X(void, gtk_widget_grab_focus, (GtkWidget*))                                                  \
    X(void, gtk_widget_set_valign, (GtkWidget*, int))                                             \
    X(void, gtk_widget_set_name, (GtkWidget*, const char*))                                       \
    X(void, g_set_prgname, (const char*))                                                         \
    X(void, gdk_set_program_class, (const char*))                                                 \
    X(void*, gdk_display_get_default, ())                                                         \
    X(void*, gdk_display_get_primary_monitor, (void*))                                            \
    X(void*, gdk_display_get_monitor, (void*, int))                                               \
    X(void, gdk_monitor_get_workarea, (void*, GdkRectangle*))                                     \
    X(void, gtk_label_set_selectable, (GtkWidget*, GBoolean))                                     \
    X(void*, gtk_widget_get_style_context, (GtkWidget*))                                          \
    X(void, gtk_style_context_add_class, (void*, const char*))                                    \
    X(void, gtk_scrolled_window_set_overlay_scrolling, (GtkWidget*, GBoolean))                    \
    X(GtkWidget*, gtk_dialog_get_action_area, (GtkWidget*))                                       \
    X(void, gtk_container_set_focus_chain, (GtkWidget*, GList*))                                  \
    X(GList*, g_list_append, (GList*, void*))                                                     \
    X(void, gtk_widget_get_preferred_width, (GtkWidget*, int*, int*))                             \
    X(void, gtk_widget_get_preferred_height_for_width, (GtkWidget*, int, int*, int*))             \
    X(void, gtk_scrolled_window_set_min_content_height, (GtkWidget*, int))                        \
    X(GtkWidget*, gtk_spinner_new, ())                                                            \
    X(void, gtk_spinner_start, (GtkWidget*))                                                      \
    X(void, gtk_widget_set_size_request, (GtkWidget*, int, int))                                  \
    X(void, gtk_main, ())                                                                         \
    X(void, gtk_main_quit, ())                                                                    \
    X(unsigned int, g_unix_fd_add, (int, unsigned int, GUnixFdSourceFunc, void*))

// Calls that an older GTK or Pango may lack, where what they change is not there either: Pango
// before 1.44 inserts no hyphens where it wraps, so there is nothing to turn off.
#define CONTROL_GTK_OPTIONAL_CALLS(X) X(PangoAttribute*, pango_attr_insert_hyphens_new, (GBoolean))

// The table through which GTK is called. Load in gtk_loader.cpp fills it from the same two lists,
// so a call added to a list gets both its pointer and its lookup. Behind a non-null Gtk() every
// required pointer is set, and only an optional one has to be tested before it is called.
struct Api {
// X(int, gtk_dialog_run, (GtkWidget*)) becomes int(*gtk_dialog_run)(GtkWidget*) = nullptr. The
// parentheses around the parameters keep their commas inside one macro argument. The member's name
// is also the symbol's, since Load passes #name to dlsym, so it cannot be changed freely.
#define CONTROL_GTK_POINTER(result, name, args) result(*name) args = nullptr;
    // dlsym checks names, not types: a wrong parameter or result in the list compiles and loads,
    // and goes wrong only when called. One missing symbol among these makes Load give up GTK as a
    // whole.
    CONTROL_GTK_CALLS(CONTROL_GTK_POINTER)
    CONTROL_GTK_OPTIONAL_CALLS(CONTROL_GTK_POINTER)
#undef CONTROL_GTK_POINTER
};

// GTK, ready for windows; nullptr when it cannot be used: no display in the environment, or one
// that does not answer in time (WAYLAND_DISPLAY and DISPLAY unset or empty, or the probe of
// display_probe.h failing), libgtk-3.so.0 not found or without one of the
// calls (the optional ones aside), or gtk_init_check failing (the display cannot be opened). Decided once per process.
const Api* Gtk();

}  // namespace platform::linux_layer
