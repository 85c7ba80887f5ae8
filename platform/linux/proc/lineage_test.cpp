// The ancestors of this process as a /proc tree shows them, in trees made here.
#include "platform/linux/proc/lineage.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/testing/test_support.h"

namespace {

using platform::linux_layer::AncestorsIn;
using platform::linux_layer::ProcRoot;
using platform::linux_layer::SelfIn;

// Builds small /proc trees in a temporary directory and checks which ancestors AncestorsIn finds
// in them, starting from the pid that SelfIn reads from the "self" link. Each row of the table
// becomes one Tree, whose processes have just the stat and status files that the walk reads. A
// last test asks the live /proc the same questions and compares the answers with getpid and
// getppid.
struct Process {
    uint32_t pid, parent, session;
};

// A /proc tree of `processes` whose "self" names `self` (none when 0).
class Tree {
public:
    Tree(uint32_t self, const std::vector<Process>& processes) {
        root_.path = dir_.path();
        // The link is made before the directory it names, which does no harm: SelfIn reads the
        // link's text and does not follow it.
        if (self != 0) std::filesystem::create_directory_symlink(std::to_string(self), root_.path + "/self");
        for (const Process& p : processes) {
            const std::string dir = root_.path + "/" + std::to_string(p.pid);
            std::filesystem::create_directory(dir);
            // The name in parentheses holds a space, so a parser that merely split the line at
            // spaces would take the wrong field for the session.
            std::ofstream(dir + "/stat") << p.pid << " (a b) S " << p.parent << " " << p.pid << " " << p.session
                                         << " 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100\n";
            std::ofstream(dir + "/status") << "Name:\ta b\nPid:\t" << p.pid << "\nPPid:\t" << p.parent << "\n";
        }
    }
    const ProcRoot& root() const { return root_; }

private:
    const platform::linux_layer::TempDir dir_{"lineage"};
    ProcRoot root_;
};

// In the first row 40 has parent 30 and session 10; 30 is in that session and is taken, then 10,
// which leads it and ends the walk before 5. In the loop row 30 leads to 20, whose parent 30 is
// already on the chain, so the walk stops with both.
TEST(Lineage, TheParentChainUpToTheSessionLeader) {
    const struct {
        const char* name;
        uint32_t self;
        std::vector<Process> processes;
        std::vector<uint32_t> ancestors;
    } cases[] = {
        {"a shell that leads the session, under a terminal of another session", 40,
         {{40, 30, 10}, {30, 10, 10}, {10, 5, 10}, {5, 1, 5}}, {30, 10}},
        {"the control leads a session of its own", 40, {{40, 30, 40}, {30, 10, 10}}, {}},
        {"the leader is not on the chain: the first of another session ends it", 40,
         {{40, 30, 10}, {30, 7, 10}, {7, 1, 7}}, {30}},
        {"pid 1 is never taken in", 40, {{40, 30, 1}, {30, 1, 1}, {1, 0, 1}}, {30}},
        {"an ancestor that cannot be read ends it", 40, {{40, 30, 10}, {20, 10, 10}}, {}},
        {"a loop ends", 40, {{40, 30, 10}, {30, 20, 10}, {20, 30, 10}}, {30, 20}},
        {"no self link: a /proc of a namespace this process cannot see", 0, {{40, 30, 10}, {30, 10, 10}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tree tree(c.self, c.processes);
        EXPECT_EQ(SelfIn(tree.root()), c.self);
        // Without a "self" link SelfIn gives 0, for which AncestorsIn answers an empty chain
        // without reading any process.
        EXPECT_EQ(AncestorsIn(tree.root(), SelfIn(tree.root())), c.ancestors);
    }
}

TEST(Lineage, TheLiveProcNumbersThisProcessAsItsOwnNamespaceDoes) {
    EXPECT_EQ(SelfIn(platform::linux_layer::LiveRoot()), static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(platform::linux_layer::LiveNumbersAreOurs());
    const std::vector<uint32_t> chain = AncestorsIn(platform::linux_layer::LiveRoot(), static_cast<uint32_t>(::getpid()));
    // A session leader has an empty chain by rule, so the parent is expected only when this
    // process does not lead its session.
    if (::getsid(0) != ::getpid()) {
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), static_cast<uint32_t>(::getppid()));
    }
}

}  // namespace
