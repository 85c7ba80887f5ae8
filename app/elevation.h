#pragma once

// Whether this process runs with an elevated token (on Linux: as root).
bool IsProcessElevated();
