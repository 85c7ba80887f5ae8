// Linux: whether the display that GTK would open answers at all, asked at the protocol level
// with a deadline, before GTK is touched (GTK itself waits for the display without limit).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_layer {

enum class Probe {
    Answered,  // the server replied: the display can be used
    Silent,    // it took the connection and said nothing within the limit
    Absent,    // nothing to connect to there, or it hung up: GTK would try the next display
};

// Connects to a Unix socket (a name that starts with '\0' is an abstract one), sends `hello`,
// and waits at most `limitMs` for the first byte of a reply. An answered connection is kept
// open until ReleaseProbeConnection.
Probe ProbeUnixSocket(const std::string& address, std::string_view hello, int limitMs);

// Where an X11 display name points: a Unix socket (the abstract one and the file, in that order,
// as Xlib tries them) or a TCP port.
struct X11Address {
    std::string abstractSocket;  // empty when there is none to try
    std::string socketPath;
    std::string host;  // TCP when not empty
    int port = 0;
};

// The address of a DISPLAY value (":0", ":1.0", "unix:2", "host:10.0", "/path/to/socket");
// nothing for a form that cannot be reached (DECnet, no display number).
std::optional<X11Address> ParseX11Display(std::string_view display);

// True when the environment names a display at all (WAYLAND_DISPLAY or DISPLAY, not empty): the
// first thing asked before a window is tried.
bool DisplayNamed();

// True when the display that GTK would open from the environment (GDK_BACKEND's order: Wayland
// from XDG_RUNTIME_DIR and WAYLAND_DISPLAY, then X11 from DISPLAY) replies within `limitMs`;
// false when it is silent or no display can be reached.
bool DisplayAnswers(int limitMs);

// Closes the connection of the answered probe, once the toolkit has a connection of its own (an
// X server resets itself when its last client leaves).
void ReleaseProbeConnection();

}  // namespace platform::linux_layer
