// Linux: the one state of the UI.
#include "platform/linux/ui/ui_state.h"

namespace platform::linux_layer {
namespace {

UiState g_ui;

}  // namespace

UiState& Ui() { return g_ui; }

}  // namespace platform::linux_layer
