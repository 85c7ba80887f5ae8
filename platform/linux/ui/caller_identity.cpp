// Linux: the caller of an elevated control, from its credentials, its environment and the user
// database.
#include "platform/linux/ui/caller_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "platform/linux/posix/numbers.h"

namespace platform::linux_layer {
namespace {

// A plain decimal id: no sign, no blanks, no other base, within the type's range.
std::optional<uint32_t> DecimalId(const char* text) {
    uint64_t value = 0;
    // (uid_t)-1 is no user.
    if (text == nullptr || !ParseDecimal(text, value, std::numeric_limits<uint32_t>::max() - 1))
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace

CallerUid CallerOf(uid_t realUid, uid_t effectiveUid, gid_t realGid, const Lookup& environment) {
    CallerUid caller;
    if (effectiveUid != 0) {
        // A program raised to another user that is not root: its windows are its real user's.
        if (realUid == effectiveUid) return caller;
        caller.forAnotherUser = caller.known = true;
        caller.uid = realUid;
        caller.gid = realGid;
        return caller;
    }
    // The first that names a user other than root; one that names root stands back for the
    // other (a caller could have set it), and one that names nobody shows no window as root.
    bool rootAskedForRoot = false;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = environment(variable);
        if (value == nullptr) continue;
        const std::optional<uint32_t> uid = DecimalId(value);
        if (uid && *uid == 0) {
            rootAskedForRoot = true;
            continue;
        }
        caller.forAnotherUser = true;
        caller.known = uid.has_value();
        if (!uid) return caller;
        caller.uid = *uid;
        if (variable[0] == 'S') {
            if (const std::optional<uint32_t> gid = DecimalId(environment("SUDO_GID"))) caller.gid = *gid;
        }
        return caller;
    }
    if (rootAskedForRoot) return caller;
    if (realUid != 0) {
        caller.forAnotherUser = caller.known = true;
        caller.uid = realUid;
        caller.gid = realGid;
    }
    return caller;
}

Caller CurrentCaller() {
    const CallerUid who = CallerOf(::getuid(), ::geteuid(), ::getgid(), [](const char* name) { return std::getenv(name); });
    Caller caller;
    caller.forAnotherUser = who.forAnotherUser;
    if (!who.forAnotherUser || !who.known) return caller;
    Identity& identity = caller.identity;
    identity.uid = who.uid;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(who.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        identity.name = found->pw_name;
        identity.home = found->pw_dir;
        identity.gid = who.gid.value_or(found->pw_gid);
        int count = 64;
        identity.groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, identity.gid, identity.groups.data(), &count) < 0) {
            identity.groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(found->pw_name, identity.gid, identity.groups.data(), &count) < 0) return caller;
        }
        identity.groups.resize(static_cast<size_t>(count));
    } else if (who.gid) {
        // No entry in the user database (sudo -u '#1234', a removed account): the ids alone.
        identity.gid = *who.gid;
        identity.groups = {*who.gid};
    } else {
        return caller;
    }
    caller.known = true;
    return caller;
}

}  // namespace platform::linux_layer
