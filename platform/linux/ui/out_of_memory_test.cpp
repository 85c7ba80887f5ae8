// The end of a Linux run whose memory runs out.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/linux/testing/test_support.h"
#include "platform/linux/ui/out_of_memory.h"

namespace {

int RunOutOfMemory() { throw std::bad_alloc(); }
int RunToCompletion() { return 7; }

// A run whose memory runs out ends with exit 1 and one line, not with an abort; any other
// run ends with its own code and says nothing.
TEST(LinuxStartup, ARunWhoseMemoryRunsOutEndsWithOneLineAndExitOne) {
    struct Case {
        const char* what;
        int (*run)();
        int code;
        std::string said;
    } const cases[] = {
        {"out of memory", RunOutOfMemory, 1, "the control ran out of memory (error 8).\r\n"},
        {"an ordinary run", RunToCompletion, 7, ""},
    };
    for (const auto& c : cases) {
        const platform::linux_layer::ChildRun child = platform::linux_layer::RunInChild([&](int err) {
            ::dup2(err, 2);
            return platform::linux_layer::RunToTheEnd(c.run);
        });
        const std::string& said = child.said;
        const int status = child.status;
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what;
        EXPECT_EQ(said, c.said) << c.what;
    }
}

}  // namespace
