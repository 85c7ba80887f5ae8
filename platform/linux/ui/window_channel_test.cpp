// What the control and its window process say to each other.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/testing/test_support.h"
#include "platform/linux/ui/window_channel.h"

namespace {

using namespace platform::linux_layer;

WindowRequest Report() {
    WindowRequest request;
    request.title = "Who Is Locking This File";
    request.instruction = "Review";
    request.content = std::string("a\r\nb\0c", 7);  // any bytes, a NUL too
    request.icon = "dialog-information";
    request.buttons = {{1000, "Kill All Processes", false}, {1, "OK", true}};
    request.defaultButton = 1;
    return request;
}

TEST(WindowChannel, ARequestComesBackAsItWasAndNothingElseIsTakenForOne) {
    const std::string bytes = Encode(Report());
    const auto back = Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(Encode(*back), bytes);
    EXPECT_EQ(back->content, Report().content);
    EXPECT_FALSE(back->footer);  // absent stays absent, apart from empty
    EXPECT_FALSE(back->buttons[0].enabled);
    // Every cut of it, and anything after it, is no request.
    for (size_t size = 0; size < bytes.size(); ++size) EXPECT_FALSE(Decode(bytes.substr(0, size))) << size;
    EXPECT_FALSE(Decode(bytes + "x"));
    std::string badKind = bytes;
    badKind[0] = 4;
    EXPECT_FALSE(Decode(badKind));
}

// A peer that never reads holds a send, or a wait for its event, only until the wake descriptor
// says to give up: the requests that fill its socket are not waited out.
TEST(WindowChannel, APeerThatStopsReadingHoldsNothingOnceWoken) {
    int pair[2], wake[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::pipe(wake), 0);
    WindowRequest big = Report();
    big.content = std::string(60000, 'x');
    const ChildRun run = RunInChild([&](int) {
        ::alarm(10);  // a send that blocks ends the child by SIGALRM: the test fails, it does not hang
        if (::write(wake[1], "e", 1) != 1) return 4;
        for (int i = 0; i < 64; ++i)
            if (!SendRequest(pair[0], big, wake[0])) return ReceiveEvent(pair[0], wake[0]) ? 2 : 0;
        return 3;
    });
    EXPECT_EQ(run.status, 0) << "0: gave up once woken; else a signal, or requests sent to no reader";
    for (int fd : {pair[0], pair[1], wake[0], wake[1]}) ::close(fd);
}

TEST(WindowChannel, OverASocketAndAPeerThatGoes) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(SendRequest(pair[0], Report()));
    ASSERT_TRUE(SendEvent(pair[1], {Message::Pressed, 1000, false}));
    const auto request = ReceiveRequest(pair[1]);
    ASSERT_TRUE(request);
    EXPECT_EQ(Encode(*request), Encode(Report()));
    const auto event = ReceiveEvent(pair[0]);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message, Message::Pressed);
    EXPECT_EQ(event->value, 1000);
    // What is not a message, a length beyond the limit, and a peer that has gone: nothing.
    ASSERT_EQ(::write(pair[1], "Zxxxxx", 6), 6);
    EXPECT_FALSE(ReceiveEvent(pair[0]));
    ASSERT_EQ(::write(pair[0], "\xff\xff\xff\xff", 4), 4);
    EXPECT_FALSE(ReceiveRequest(pair[1]));
    ::close(pair[1]);
    EXPECT_FALSE(ReceiveEvent(pair[0]));
    EXPECT_FALSE(SendEvent(pair[0], {Message::Close, 0, false}));
    ::close(pair[0]);
}

// An event's flag is one byte that says no (0) or yes (1); any other value makes it no event, as
// a message that is not one does.
TEST(WindowChannel, AnEventsFlagIsZeroOrOne) {
    const struct {
        unsigned char flag;
        bool event, enabled;
    } cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {0x80, false, false}, {0xFF, false, false}};
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const char bytes[] = {'E', '\xE8', '\x03', 0, 0, static_cast<char>(c.flag)};  // button 1000
        ASSERT_EQ(::write(pair[1], bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
        const auto event = ReceiveEvent(pair[0]);
        EXPECT_EQ(event.has_value(), c.event) << int(c.flag);
        if (event) {
            EXPECT_EQ(event->message, Message::EnableButton);
            EXPECT_EQ(event->value, 1000);
            EXPECT_EQ(event->enabled, c.enabled) << int(c.flag);
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace
