// Linux: the entry of a window process, the re-executed program that shows one window for the
// control (window_process.h starts it).
#pragma once

namespace platform::linux_layer {

// The environment entry that makes the program a window process; its socket to the control is
// descriptor ChannelFd. pkexec and sudo never pass it on, so it cannot reach an elevated copy.
inline constexpr char MarkerName[] = "TARVIK_CONTROL_WINDOW_PROCESS";
inline constexpr int ChannelFd = 3;

// True when this process was started as a window process: the marker is "1" and descriptor
// ChannelFd is a Unix socket.
bool IsWindowProcess();

// Shows the window the control asks for and tells it the answer; the process's exit code. It
// refuses to load any toolkit code as root on behalf of another user.
int RunWindowProcess();

}  // namespace platform::linux_layer
