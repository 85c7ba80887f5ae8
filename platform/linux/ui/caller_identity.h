// Whom the windows of the control are shown as. A window process never runs as root: a display
// that root is given may be anyone's, and GTK loads what that display's settings, and the
// caller's configuration, name. As root, the windows are the caller's, the user that the road
// which started the control names; where none does, they belong to an unprivileged identity of
// their own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_layer {

// The variables that name the caller, as the program's environment gives them.
using Lookup = std::function<const char*(const char* name)>;
// A user's id from the user database by name; nothing where there is no such user.
using UserNamed = std::function<std::optional<uid_t>(const char* name)>;

// What tells who started the process, as the system shows it.
struct Road {
    uid_t realUid = 0, effectiveUid = 0;
    gid_t realGid = 0;
    Lookup environment;
    UserNamed userNamed;
    std::optional<uid_t> parentUid;      // the real user of the process that started this one
    std::optional<uid_t> terminalOwner;  // the owner of the controlling terminal's device
    std::optional<uid_t> loginUid;       // the login user id (audit), where one is set
};

struct CallerUid {
    enum class Kind {
        Itself,        // the process acts for itself: the windows are its own user's
        Caller,        // the windows are `uid`'s
        Unprivileged,  // root, and no road names a user: the windows' own identity
    };
    Kind kind = Kind::Itself;
    uid_t uid = 0;
    std::optional<gid_t> gid;  // sudo's SUDO_GID, the real group; else the user database's
};

// Who the windows are shown as. A process whose effective user is not root acts for itself,
// unless it was raised from another (real) user. As root, the first of these that names a user
// other than root: the real user (a set-user-id program); PKEXEC_UID, where the process that
// started this one runs as that user (pkexec executes the program in the process of whoever ran
// it, so anything else is a variable that someone set); SUDO_UID (with SUDO_GID); DOAS_USER; the
// controlling terminal's owner (su leaves the caller's terminal); the login user id. A value
// that is not a plain decimal id, or names root, names nobody.
CallerUid CallerOf(const Road& road);

// Everything the window process needs to become its user, looked up before it is started.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one among them
    std::string name;
    std::string home;
};

// The user of this process's windows with their groups and home from the user database.
// `changes` false: the windows are this process's own user's, nothing to look up. A caller who
// has no entry and no known group is passed over for the unprivileged identity (`unprivileged`
// true), whose ids are never root's. Worked out by the first window of the run, then kept
// (ui_state.h): nothing it reads changes within a run.
struct WindowUser {
    bool changes = false;
    bool unprivileged = false;
    Identity identity;
};
const WindowUser& CurrentWindowUser();

}  // namespace platform::linux_layer
