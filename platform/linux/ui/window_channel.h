// What the control and its window process say to each other over their socket: the window to
// show, then the user's answer. Texts travel as the window shows them (UTF-8, escaped already).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_layer {

struct WindowButton {
    int32_t id = 0;
    std::string text;
    bool enabled = true;
    bool destructive = false;  // styled as an action that destroys: the dialog's warning is about it
};

struct WindowRequest {
    // A progress window has no buttons: it shows its instruction (what the control is doing) and
    // its content (the file) until the control closes the channel.
    enum class Kind : uint8_t { TaskDialog = 1, MessageBox = 2, Progress = 3 };
    Kind kind = Kind::TaskDialog;
    std::string title;
    std::optional<std::string> instruction, content, footer;  // a message box's text is its content
    std::string icon;                                         // an icon name; empty: none
    bool cancellable = true;                                  // Esc and the close button answer Cancel
    std::vector<WindowButton> buttons;                        // in the order shown
    int32_t defaultButton = 0;
};

// Window to control, first: GTK is ready on a display that answers (the control then sends its
// request), or the window cannot be shown (nothing was shown, the terminal may be used). Then:
// a button was pressed (the control answers), or the window was closed without one; a message
// box answers Closed. Control to window, after Pressed: zero or more EnableButton, then Close or
// KeepOpen.
enum class Message : uint8_t {
    Ready = 'R',
    Unavailable = 'U',
    Pressed = 'B',
    Closed = 'X',
    EnableButton = 'E',  // value: the button's id; enabled: whether it may be pressed
    Close = 'C',
    KeepOpen = 'K',
};

struct Event {
    Message message = Message::Closed;
    int32_t value = 0;
    bool enabled = false;
};

// The request as bytes and back; nothing from bytes that are not one whole request.
std::string Encode(const WindowRequest& request);
std::optional<WindowRequest> Decode(const std::string& bytes);

// One request on a stream socket, length first; false when the peer has gone. With a `wakeFd`,
// never blocked on a peer that stops reading: false too once `wakeFd` turns readable first.
bool SendRequest(int fd, const WindowRequest& request, int wakeFd = -1);
std::optional<WindowRequest> ReceiveRequest(int fd);

// One short message each way; nothing once the peer has gone (or sent what is not a message).
// ReceiveEvent with a `wakeFd` gives up once that turns readable first, as SendRequest does.
bool SendEvent(int fd, const Event& event);
std::optional<Event> ReceiveEvent(int fd, int wakeFd = -1);

}  // namespace platform::linux_layer
