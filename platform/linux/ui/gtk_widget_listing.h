// The listing of a GTK window's widgets that the end-to-end tests read: with
// CONTROL_DEBUG_WIDGETS=1 each window, once drawn, writes its title and every widget shown, as
// read back from GTK, as one JSON line on standard error.
#pragma once

#include "platform/linux/ui/gtk_loader.h"

namespace platform::linux_layer {

// Whether the environment asks for the listing (CONTROL_DEBUG_WIDGETS is exactly 1).
bool WidgetListingWanted();

// Lists `window` once it has been drawn, when the environment asks for it. The window must
// outlive the listing; a print still pending when the listing ends is dropped.
class WidgetListing {
public:
    WidgetListing(const Api& gtk, GtkWidget* window);
    WidgetListing(const WidgetListing&) = delete;
    WidgetListing& operator=(const WidgetListing&) = delete;
    ~WidgetListing();

    // Called by GTK: the window has been drawn, or the print's turn has come.
    void Drawn();
    void Print();

private:
    const Api& gtk_;
    GtkWidget* window_;
    bool drawn_ = false;
    unsigned int idle_ = 0;  // the pending print, 0 once it has run
};

}  // namespace platform::linux_layer
