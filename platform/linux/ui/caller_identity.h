// Whom the windows of a control that runs as root on behalf of another user are shown as: the
// user who asked for the elevation (pkexec's PKEXEC_UID, sudo's SUDO_UID, or the real user of a
// process whose real and effective users differ).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_layer {

// The variables that name the caller, as the program's environment gives them.
using Lookup = std::function<const char*(const char* name)>;

struct CallerUid {
    bool forAnotherUser = false;  // false: the process acts for itself, nobody to drop to
    bool known = false;           // for another user, and the user could be told from what was given
    uid_t uid = 0;
    std::optional<gid_t> gid;  // sudo's SUDO_GID, else the user's primary group from the user database
};

// Who the process acts for, from its real and effective user and the environment. Root acting
// for root (PKEXEC_UID=0, SUDO_UID=0) is root running directly. A variable that is not a plain
// decimal user id leaves the caller unknown: the windows then cannot be shown as that user.
CallerUid CallerOf(uid_t realUid, uid_t effectiveUid, gid_t realGid, const Lookup& environment);

// Everything the window process needs to become the caller, looked up before it is started.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one among them
    std::string name;
    std::string home;
};

// The caller of this process with its groups and home from the user database; nothing when the
// process acts for itself. `known` false: a caller who cannot be told (or has no entry and no
// group), for whom no window may be shown.
struct Caller {
    bool forAnotherUser = false;
    bool known = false;
    Identity identity;
};
Caller CurrentCaller();

}  // namespace platform::linux_layer
