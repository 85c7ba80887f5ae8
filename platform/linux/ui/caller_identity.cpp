// Linux: whom the windows are shown as, from the process's credentials, its environment, its
// parent, its terminal and the user database.
#include "platform/linux/ui/caller_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

#include "platform/linux/posix/numbers.h"
#include "platform/linux/posix/startup.h"
#include "platform/linux/posix/support.h"
#include "platform/linux/ui/terminal.h"
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

constexpr uid_t NoUser = static_cast<uid_t>(-1);
// The unprivileged identity's ids where the user database has no "nobody" (or one that is root).
constexpr uid_t NobodyId = 65534;

// A plain decimal id: no sign, no blanks, no other base, within the type's range.
std::optional<uint32_t> DecimalId(const char* text) {
    uint64_t value = 0;
    // (uid_t)-1 is no user.
    if (text == nullptr || !ParseDecimal(text, value, std::numeric_limits<uint32_t>::max() - 1))
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A user that a road names, where it is one other than root.
std::optional<uid_t> NotRoot(std::optional<uid_t> uid) {
    if (!uid || *uid == 0 || *uid == NoUser) return std::nullopt;
    return uid;
}

CallerUid Caller(uid_t uid, std::optional<gid_t> gid = std::nullopt) {
    return {CallerUid::Kind::Caller, uid, gid};
}

// The path of a terminal's device: a pseudo-terminal under /dev/pts, any other by the name that
// sysfs gives it; empty when it cannot be told.
std::string TerminalPath(dev_t device) {
    const unsigned int major = ::major(device), minor = ::minor(device);
    // The Unix 98 pseudo-terminals: eight majors of 256 each.
    if (major >= 136 && major < 144) return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
    std::string uevent;
    const std::string path = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/uevent";
    if (!ReadWholeFile(AT_FDCWD, path.c_str(), uevent, 4096)) return {};
    const size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos) return {};
    const std::string name = uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    if (name.empty() || name.find("..") != std::string::npos) return {};
    return "/dev/" + name;
}

// The owner of the controlling terminal: the device file that is that terminal, never a file
// that only bears its name.
std::optional<uid_t> TerminalOwner() {
    dev_t device = 0;
    if (!ControllingTerminal(device)) return std::nullopt;
    const std::string path = TerminalPath(device);
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device)
        return std::nullopt;
    return st.st_uid;
}

std::optional<uid_t> LoginUid() {
    std::string text;
    if (!ReadWholeFile(AT_FDCWD, "/proc/self/loginuid", text, 32)) return std::nullopt;
    return DecimalId(text.c_str());
}

std::optional<uid_t> UserNamedInDatabase(const char* name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (name == nullptr || ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

// `uid` with their groups and home from the user database; nothing for a user who has no entry
// and no known group.
std::optional<Identity> IdentityOf(uid_t uid, std::optional<gid_t> gid) {
    Identity identity;
    identity.uid = uid;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        identity.name = found->pw_name;
        identity.home = found->pw_dir;
        identity.gid = gid.value_or(found->pw_gid);
        int count = 64;
        identity.groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, identity.gid, identity.groups.data(), &count) < 0) {
            identity.groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(found->pw_name, identity.gid, identity.groups.data(), &count) < 0)
                return std::nullopt;
        }
        identity.groups.resize(static_cast<size_t>(count));
        return identity;
    }
    if (!gid) return std::nullopt;
    // No entry in the user database (sudo -u '#1234', a removed account): the ids alone.
    identity.gid = *gid;
    identity.groups = {*gid};
    return identity;
}

// The windows' own identity: the system's "nobody", with its one group and no other.
Identity UnprivilegedIdentity() {
    Identity identity;
    identity.uid = NobodyId;
    identity.gid = NobodyId;
    identity.name = "nobody";
    identity.home = "/";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_uid != 0 && found->pw_gid != 0) {
        identity.uid = found->pw_uid;
        identity.gid = found->pw_gid;
        identity.home = found->pw_dir;
    }
    identity.groups = {identity.gid};
    return identity;
}

}  // namespace

CallerUid CallerOf(const Road& road) {
    if (road.effectiveUid != 0) {
        // A program raised to another user that is not root: its windows are its real user's,
        // unless that is root (then they are the effective user's own).
        if (road.realUid == road.effectiveUid || road.realUid == 0) return {};
        return Caller(road.realUid, road.realGid);
    }
    // A set-user-id root program: the kernel says who ran it, whatever the environment says.
    if (road.realUid != 0) return Caller(road.realUid, road.realGid);
    const auto variable = [&](const char* name) { return NotRoot(DecimalId(road.environment(name))); };
    if (const auto uid = variable("PKEXEC_UID"); uid && road.parentUid == uid) return Caller(*uid);
    if (const auto uid = variable("SUDO_UID")) {
        // Never root's group either (a SETENV rule lets the user name it): the user's own then.
        const std::optional<uint32_t> gid = NotRoot(DecimalId(road.environment("SUDO_GID")));
        return Caller(*uid, gid ? std::optional<gid_t>(*gid) : std::nullopt);
    }
    if (const char* name = road.environment("DOAS_USER"); name != nullptr && *name != '\0') {
        if (const auto uid = NotRoot(road.userNamed(name))) return Caller(*uid);
    }
    if (const auto uid = NotRoot(road.terminalOwner)) return Caller(*uid);
    if (const auto uid = NotRoot(road.loginUid)) return Caller(*uid);
    return {CallerUid::Kind::Unprivileged, 0, std::nullopt};
}

namespace {

WindowUser FindWindowUser() {
    Road road;
    road.realUid = ::getuid();
    road.effectiveUid = ::geteuid();
    road.realGid = ::getgid();
    road.environment = [](const char* name) { return std::getenv(name); };
    road.userNamed = UserNamedInDatabase;
    // Looked for only where they can matter: as root.
    if (road.effectiveUid == 0) {
        if (const uid_t parent = ParentUidAtStart(Startup()); parent != NoUser) road.parentUid = parent;
        road.terminalOwner = TerminalOwner();
        road.loginUid = LoginUid();
    }
    const CallerUid who = CallerOf(road);
    WindowUser user;
    if (who.kind == CallerUid::Kind::Itself) return user;
    user.changes = true;
    if (who.kind == CallerUid::Kind::Caller) {
        if (std::optional<Identity> identity = IdentityOf(who.uid, who.gid)) {
            user.identity = std::move(*identity);
            return user;
        }
    }
    user.unprivileged = true;
    user.identity = UnprivilegedIdentity();
    return user;
}

}  // namespace

const WindowUser& CurrentWindowUser() {
    std::call_once(Ui().windowUserOnce, [] { Ui().windowUser = FindWindowUser(); });
    return Ui().windowUser;
}

}  // namespace platform::linux_layer
