// The X display's authorization that root holds, for a window process that runs as the windows'
// own unprivileged identity: the one display's entries of root's X authority file, and nothing
// else of root's.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_layer {

// The display number of a DISPLAY value (":0", "unix:1.0", "host/unix:2", "host:10"), as the X
// authority file keys its entries; empty for a value that names none (a socket's own path).
std::string DisplayNumber(std::string_view display);

// The entries of an X authority file (`file`, its bytes) that serve display `number`: those for
// that number and those for any display (an empty number), in the file's own format. Every other
// entry is left out; so is whatever follows an entry that is cut short.
std::string EntriesForDisplay(std::string_view file, std::string_view number);

// EntriesForDisplay of this process's X authority file (XAUTHORITY, else ~/.Xauthority) for the
// display of DISPLAY; empty when it has none or cannot be read (the display may need none).
std::string CurrentDisplayAuthority();

}  // namespace platform::linux_layer
