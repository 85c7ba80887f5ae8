// The first word with a display, against sockets of the test's own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/testing/test_support.h"
#include "platform/linux/ui/display_probe.h"

namespace {

using platform::linux_layer::ParseX11Display;
using platform::linux_layer::Probe;
using platform::linux_layer::ProbeUnixSocket;

// A listening Unix socket at a path of its own; what it does with a connection is up to the test.
class Listener {
public:
    Listener() : path_(dir_.path() + "/socket") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::strcpy(at.sun_path, path_.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 4) != 0) ::abort();
    }
    ~Listener() { ::close(fd_); }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    const platform::linux_layer::TempDir dir_{"display"};
    const std::string path_;
    int fd_ = -1;
};

TEST(DisplayProbe, UnixSockets) {
    const std::string hello = "hello";
    {
        Listener silent;  // the kernel takes the connection; nobody ever reads or writes
        EXPECT_EQ(ProbeUnixSocket(silent.path(), hello, 300), Probe::Silent);
    }
    {
        Listener answering;
        std::thread server([&] {
            const int c = ::accept(answering.fd(), nullptr, nullptr);
            char got[5];
            if (::read(c, got, sizeof got) == 5 && std::string(got, 5) == "hello") (void)!::write(c, "x", 1);
            ::close(c);
        });
        EXPECT_EQ(ProbeUnixSocket(answering.path(), hello, 20000), Probe::Answered);
        platform::linux_layer::ReleaseProbeConnection();  // kept open for the toolkit until now
        server.join();
    }
    {
        Listener hangingUp;
        std::thread server([&] { ::close(::accept(hangingUp.fd(), nullptr, nullptr)); });
        EXPECT_EQ(ProbeUnixSocket(hangingUp.path(), hello, 20000), Probe::Absent);
        server.join();
    }
    EXPECT_EQ(ProbeUnixSocket("/tmp/control-display-none/socket", hello, 300), Probe::Absent);
    EXPECT_EQ(ProbeUnixSocket(std::string("\0control-display-none", 22), hello, 300), Probe::Absent);
}

TEST(DisplayProbe, X11DisplayNames) {
    struct Case {
        const char* display;
        bool reachable;
        const char* path;  // the socket file, or the TCP host
        int port;
    } const cases[] = {
        {":0", true, "/tmp/.X11-unix/X0", 0},
        {":12.1", true, "/tmp/.X11-unix/X12", 0},
        {"unix:3", true, "/tmp/.X11-unix/X3", 0},
        {"unix/:4", true, "/tmp/.X11-unix/X4", 0},
        {"localhost:10.0", true, "localhost", 6010},
        {"tcp/example.org:1", true, "example.org", 6001},
        {"/run/x/socket:0", true, "/run/x/socket", 0},
        {"host::0", false, "", 0},  // DECnet
        {"nocolon", false, "", 0},
        {":", false, "", 0},
        {":x", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto address = ParseX11Display(c.display);
        ASSERT_EQ(address.has_value(), c.reachable) << c.display;
        if (!address) continue;
        if (c.port != 0) {
            EXPECT_EQ(address->host, c.path) << c.display;
            EXPECT_EQ(address->port, c.port) << c.display;
        } else {
            EXPECT_EQ(address->host, "") << c.display;
            EXPECT_EQ(address->socketPath, c.path) << c.display;
            // Xlib tries the abstract socket of a numbered display first.
            const bool numbered = c.display[0] != '/';
            EXPECT_EQ(address->abstractSocket, numbered ? std::string(1, '\0') + c.path : "") << c.display;
        }
    }
}

}  // namespace
