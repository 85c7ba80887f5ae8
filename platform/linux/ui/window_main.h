// Linux: the entry of a window process, the re-executed program that shows one window for the
// control (window_process.h starts it).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_layer {

// The environment entry that makes the program a window process; its socket to the control is
// descriptor ChannelFd. pkexec and sudo never pass it on, so it cannot reach an elevated copy.
inline constexpr char MarkerName[] = "TARVIK_CONTROL_WINDOW_PROCESS";
inline constexpr int ChannelFd = 3;
// The user that the window process becomes before it loads anything of the toolkit, where it
// is started as another (UserSpec); and the descriptor that holds the display's authorization
// for the windows' own unprivileged identity (XAUTHORITY names it).
inline constexpr char UserName[] = "TARVIK_CONTROL_WINDOW_USER";
inline constexpr int AuthorityFd = 4;

// The ids a window process becomes: "uid:gid:group,group,...".
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
std::string UserSpec(const UserIds& ids);
std::optional<UserIds> ParseUserSpec(std::string_view spec);

// True when this process was started as a window process: the marker is "1" and descriptor
// ChannelFd is a Unix socket.
bool IsWindowProcess();

// Shows the window the control asks for and tells it the answer; the process's exit code. It
// first becomes the user it was given and makes itself undumpable (no other process of that
// user may trace it or read its memory), and refuses to load any toolkit code as root.
int RunWindowProcess();

}  // namespace platform::linux_layer
