// Linux: a first word with the Wayland compositor or the X server, bounded in time.
#include "platform/linux/ui/display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/linux/posix/support.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

// Holds on to the connection of a display that answered, and passes the probe's answer on.
Probe HoldIfAnswered(UniqueFd& s, Probe p) {
    // Kept open until GTK has its own connection: an X server whose last client leaves resets
    // itself, and would be in the middle of that just when GTK connects.
    if (p == Probe::Answered) Ui().answeredDisplay = std::move(s);
    return p;
}

// After a connection was set up (or is being set up): send the greeting, wait for a reply.
Probe Converse(int fd, int connectResult, std::string_view hello, int64_t deadline) {
    short revents = 0;
    if (connectResult != 0) {
        if (errno == EAGAIN) return Probe::Silent;  // a Unix listener whose queue is full
        if (errno != EINPROGRESS) return Probe::Absent;
        if (!WaitUntil(fd, POLLOUT, deadline, revents)) return Probe::Silent;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Probe::Absent;
    }
    size_t sent = 0;
    while (sent < hello.size()) {
        const ssize_t n = RetryAfterSignal(
            [&] { return ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL); });
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitUntil(fd, POLLOUT, deadline, revents)) return Probe::Silent;
        } else {
            return Probe::Absent;
        }
    }
    if (!WaitUntil(fd, POLLIN, deadline, revents)) return Probe::Silent;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 1 ? Probe::Answered : Probe::Absent;
}

// The X11 connection setup with no authorisation: every server answers it, with its setup,
// a refusal or a request to authenticate. Written least significant byte first, as its 'l' says.
constexpr char X11Hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// wl_display.sync(new callback 2): a compositor answers with the callback's done event.
std::string WaylandHello() {
    const uint32_t words[3] = {1, (12u << 16) | 0u, 2};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

Probe ProbeTcp(const std::string& host, int port, std::string_view hello, int limitMs) {
    const int64_t deadline = NowMs() + limitMs;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Probe::Absent;
    Probe result = Probe::Absent;
    for (addrinfo* a = found; a != nullptr && result == Probe::Absent; a = a->ai_next) {
        UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!s.valid()) continue;
        const int connected = ::connect(s.get(), a->ai_addr, a->ai_addrlen);
        result = HoldIfAnswered(s, Converse(s.get(), connected, hello, deadline));
    }
    ::freeaddrinfo(found);
    return result;
}

Probe ProbeLocalX11(const X11Address& address, std::string_view hello, int limitMs) {
    if (!address.abstractSocket.empty()) {
        const Probe p = ProbeUnixSocket(address.abstractSocket, hello, limitMs);
        if (p != Probe::Absent) return p;
    }
    return ProbeUnixSocket(address.socketPath, hello, limitMs);
}

// How long a local X server that refuses or drops the connection is asked again: one that is
// resetting itself (as it does when its last client has left) is briefly not there.
constexpr int X11ResetGraceMs = 1000;
constexpr int X11RetryStepMs = 50;

Probe ProbeX11(const char* display, int limitMs) {
    if (display == nullptr || *display == '\0') return Probe::Absent;
    const std::optional<X11Address> address = ParseX11Display(display);
    if (!address) return Probe::Absent;
    const std::string_view hello(X11Hello, sizeof X11Hello);
    if (!address->host.empty()) return ProbeTcp(address->host, address->port, hello, limitMs);
    const int64_t graceEnd = NowMs() + std::min(limitMs, X11ResetGraceMs);
    for (;;) {
        const Probe p = ProbeLocalX11(*address, hello, limitMs);
        // A server that resets itself keeps its socket file; without one there is no server to
        // wait for (a DISPLAY left over from a session that has ended).
        if (p != Probe::Absent || NowMs() >= graceEnd || ::access(address->socketPath.c_str(), F_OK) != 0)
            return p;
        ::usleep(X11RetryStepMs * 1000);
    }
}

Probe ProbeWayland(int limitMs) {
    // GTK gives up on Wayland without a runtime directory, and otherwise connects to
    // WAYLAND_DISPLAY there, or to "wayland-0" when it is unset.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return Probe::Absent;
    if (std::getenv("WAYLAND_SOCKET") != nullptr) return Probe::Answered;  // handed over by a live compositor
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
    return ProbeUnixSocket(display[0] == '/' ? display : std::string(runtime) + "/" + display,
                           WaylandHello(), limitMs);
}

std::vector<std::string> Backends() {
    const char* list = std::getenv("GDK_BACKEND");
    std::vector<std::string> out;
    std::string entry;
    for (const char* p = list != nullptr && *list != '\0' ? list : "*";; ++p) {
        if (*p == ',' || *p == '\0') {
            out.push_back(entry);
            entry.clear();
            if (*p == '\0') break;
        } else {
            entry += *p;
        }
    }
    return out;
}

}  // namespace

Probe ProbeUnixSocket(const std::string& address, std::string_view hello, int limitMs) {
    const int64_t deadline = NowMs() + limitMs;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof to.sun_path) return Probe::Absent;
    std::memcpy(to.sun_path, address.data(), address.size());
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return Probe::Absent;
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (address[0] == '\0' ? 0 : 1));
    const int connected = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), size);
    return HoldIfAnswered(s, Converse(s.get(), connected, hello, deadline));
}

std::optional<X11Address> ParseX11Display(std::string_view display) {
    X11Address out;
    std::string_view rest = display;
    if (!rest.empty() && rest[0] == '/') {
        // A socket's own path, possibly followed by ":display[.screen]".
        const size_t colon = rest.rfind(':');
        out.socketPath = std::string(colon == std::string_view::npos ? rest : rest.substr(0, colon));
        return out;
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || (colon > 0 && rest[colon - 1] == ':')) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    std::string_view protocol;
    if (const size_t slash = host.find('/'); slash != std::string_view::npos) {
        protocol = host.substr(0, slash);
        host = host.substr(slash + 1);
    }
    std::string_view number = rest.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 6) return std::nullopt;
    int n = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    const bool unixSocket = protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"));
    if (unixSocket) {
        out.socketPath = "/tmp/.X11-unix/X" + std::to_string(n);
        out.abstractSocket = std::string(1, '\0') + out.socketPath;
        return out;
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return std::nullopt;
    if (host.empty()) host = "localhost";
    out.host = std::string(host);
    out.port = 6000 + n;
    return out;
}

void ReleaseProbeConnection() { Ui().answeredDisplay.reset(); }

bool DisplayNamed() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool DisplayAnswers(int limitMs) {
    for (const std::string& backend : Backends()) {
        const bool any = backend == "*";
        for (const char* kind : {"wayland", "x11"}) {
            if (!any && backend != kind) continue;
            const Probe p = kind[0] == 'w' ? ProbeWayland(limitMs) : ProbeX11(std::getenv("DISPLAY"), limitMs);
            if (p == Probe::Answered) return true;
            if (p == Probe::Silent) return false;  // GTK would wait on it forever
        }
    }
    return false;  // nothing to connect to: GTK could not start either
}

}  // namespace platform::linux_layer
