// Whom the windows are shown as, from the process's credentials, environment, parent, terminal
// and login.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/linux/ui/caller_identity.h"

namespace {

using platform::linux_layer::CallerOf;
using platform::linux_layer::CallerUid;
using Kind = CallerUid::Kind;

// Runs a table of process credentials, environments and parent, terminal and login ids through
// CallerOf and checks whom each row's windows belong to. Each row is turned into a Road whose two
// lookups read from maps, so the real environment and user database play no part in the result.
// The kind is compared for every row, the uid and group only where a caller is expected.
TEST(CallerIdentity, RootShowsItsWindowsAsTheUserItsRoadNamesElseAsNoUserAtAll) {
    const struct {
        const char* what;
        uid_t real, effective;
        std::map<std::string, std::string> environment;
        // Rows are filled by position and these three share a type, so a swapped pair still
        // compiles. An empty value means the id is unknown, while 0 means it is known to be root.
        std::optional<uid_t> parent, terminal, login;
        Kind kind;
        uid_t uid;
        int gid;  // -1: left to the user database
    } cases[] = {
        {"a user for themselves", 1000, 1000, {{"PKEXEC_UID", "1001"}}, 1001, 1001, 1001, Kind::Itself, 0, -1},
        {"raised to another user who is not root", 1000, 1002, {}, {}, {}, {}, Kind::Caller, 1000, 7},
        {"root raised to a user who is not root: that user's own", 0, 1002, {}, {}, {}, {}, Kind::Itself, 0, -1},
        {"a set-user-id root program: the kernel's word, not the environment's", 1000, 0,
         {{"SUDO_UID", "33"}}, {}, {}, {}, Kind::Caller, 1000, 7},
        // pkexec runs the program in the process of whoever ran it: that process is the user.
        {"pkexec", 0, 0, {{"PKEXEC_UID", "1000"}}, 1000, {}, {}, Kind::Caller, 1000, -1},
        {"PKEXEC_UID from a parent that is not that user (sudo PKEXEC_UID=33)", 0, 0,
         {{"PKEXEC_UID", "33"}, {"SUDO_UID", "1001"}}, 0, {}, {}, Kind::Caller, 1001, -1},
        {"PKEXEC_UID with no parent known", 0, 0, {{"PKEXEC_UID", "33"}}, {}, {}, {}, Kind::Unprivileged, 0, -1},
        {"sudo with its group", 0, 0, {{"SUDO_UID", "1001"}, {"SUDO_GID", "50"}}, 1001, {}, {}, Kind::Caller, 1001, 50},
        {"sudo naming root's group: the user's own", 0, 0, {{"SUDO_UID", "1001"}, {"SUDO_GID", "0"}}, 1001, {}, {},
         Kind::Caller, 1001, -1},
        {"doas names the user", 0, 0, {{"DOAS_USER", "alice"}}, 1000, {}, {}, Kind::Caller, 1002, -1},
        {"doas names no user of the database", 0, 0, {{"DOAS_USER", "mallory"}}, {}, 1003, {}, Kind::Caller, 1003, -1},
        {"su -c: the terminal is still the caller's", 0, 0, {{"XDG_CONFIG_HOME", "/home/u/.config"}}, 0, 1003,
         1004, Kind::Caller, 1003, -1},
        {"no terminal: the login user", 0, 0, {}, 0, {}, 1004, Kind::Caller, 1004, -1},
        // Root acting for root is no caller: the display may still be anyone's.
        {"every road names root", 0, 0, {{"SUDO_UID", "0"}, {"PKEXEC_UID", "0"}, {"DOAS_USER", "root"}}, 0, 0, 0,
         Kind::Unprivileged, 0, -1},
        {"a root cron job or service: no road at all", 0, 0, {}, 0, {}, {}, Kind::Unprivileged, 0, -1},
        // Not an id: that road names nobody and the next one counts.
        {"a sign", 0, 0, {{"SUDO_UID", "+1000"}}, {}, 1003, {}, Kind::Caller, 1003, -1},
        {"blanks", 0, 0, {{"SUDO_UID", " 1000"}}, {}, {}, {}, Kind::Unprivileged, 0, -1},
        {"empty", 0, 0, {{"SUDO_UID", ""}, {"DOAS_USER", ""}}, {}, {}, {}, Kind::Unprivileged, 0, -1},
        {"the id of no user at all", 0, 0, {{"SUDO_UID", "4294967295"}}, {}, {}, 4294967295u, Kind::Unprivileged, 0, -1},
        {"beyond the range", 0, 0, {{"SUDO_UID", "99999999999"}}, {}, {}, {}, Kind::Unprivileged, 0, -1},
    };
    // The doas row gives alice a parent of 1000 but expects 1002, so the uid has to come from this
    // map. The name mallory is absent, which sends that row on to the terminal's owner, 1003.
    const std::map<std::string, uid_t> users = {{"root", 0}, {"alice", 1002}};
    for (const auto& c : cases) {
        platform::linux_layer::Road road;
        road.realUid = c.real;
        road.effectiveUid = c.effective;
        // The same in every row, so a 7 in the gid column shows that the real group was used. Rows
        // whose real user is root expect 50 or -1 instead, never this group.
        road.realGid = 7;
        road.environment = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            // A variable that is not set gives null, as getenv does, while one set to nothing
            // gives an empty string; the "empty" row relies on that difference.
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        road.userNamed = [&](const char* name) -> std::optional<uid_t> {
            const auto it = users.find(name);
            return it == users.end() ? std::nullopt : std::optional<uid_t>(it->second);
        };
        road.parentUid = c.parent;
        road.terminalOwner = c.terminal;
        road.loginUid = c.login;
        const CallerUid caller = CallerOf(road);
        EXPECT_EQ(caller.kind, c.kind) << c.what;
        // For the other kinds the uid and gid columns are only fillers and are not compared.
        if (c.kind != Kind::Caller) continue;
        EXPECT_EQ(caller.uid, c.uid) << c.what;
        // An absent group is folded to -1 to match the table: SUDO_GID "50" gives 50, "0" gives
        // -1.
        EXPECT_EQ(caller.gid ? static_cast<int>(*caller.gid) : -1, c.gid) << c.what;
    }
}

}  // namespace
