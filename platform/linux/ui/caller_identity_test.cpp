// Whom an elevated control's windows are shown as, from its credentials and environment.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/linux/ui/caller_identity.h"

namespace {

using platform::linux_layer::CallerOf;

TEST(CallerIdentity, TheCallerComesFromPkexecSudoOrTheRealUser) {
    const struct {
        const char* what;
        uid_t real, effective;
        std::map<std::string, std::string> environment;
        bool forAnotherUser, known;
        uid_t uid;
        int gid;  // -1: left to the user database
    } cases[] = {
        {"a user for themselves", 1000, 1000, {}, false, false, 0, -1},
        {"root for itself", 0, 0, {}, false, false, 0, -1},
        {"root for itself, though sudo ran it", 0, 0, {{"SUDO_UID", "0"}}, false, false, 0, -1},
        {"pkexec", 0, 0, {{"PKEXEC_UID", "1000"}}, true, true, 1000, -1},
        {"pkexec before sudo", 0, 0, {{"PKEXEC_UID", "1000"}, {"SUDO_UID", "1001"}}, true, true, 1000, -1},
        {"sudo with its group", 0, 0, {{"SUDO_UID", "1001"}, {"SUDO_GID", "50"}}, true, true, 1001, 50},
        // A root id in one cannot cancel the user that the other names (sudo keeping the
        // caller's environment would pass on a PKEXEC_UID the caller set).
        {"pkexec's root beside sudo's user", 0, 0, {{"PKEXEC_UID", "0"}, {"SUDO_UID", "1001"}}, true, true, 1001, -1},
        {"a set-user-id root program", 1000, 0, {}, true, true, 1000, 7},
        {"raised to another user who is not root", 1000, 1002, {}, true, true, 1000, 7},
        // Not an id: root acts for someone it cannot name, and no window is shown as root.
        {"a sign", 0, 0, {{"PKEXEC_UID", "+1000"}}, true, false, 0, -1},
        {"blanks", 0, 0, {{"PKEXEC_UID", " 1000"}}, true, false, 0, -1},
        {"empty", 0, 0, {{"SUDO_UID", ""}}, true, false, 0, -1},
        {"the id of nobody at all", 0, 0, {{"PKEXEC_UID", "4294967295"}}, true, false, 0, -1},
        {"beyond the range", 0, 0, {{"PKEXEC_UID", "99999999999"}}, true, false, 0, -1},
    };
    for (const auto& c : cases) {
        const auto caller = CallerOf(c.real, c.effective, 7, [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(caller.forAnotherUser, c.forAnotherUser) << c.what;
        EXPECT_EQ(caller.known, c.known) << c.what;
        if (!c.known) continue;
        EXPECT_EQ(caller.uid, c.uid) << c.what;
        EXPECT_EQ(caller.gid ? static_cast<int>(*caller.gid) : -1, c.gid) << c.what;
    }
}

}  // namespace
