// The screen-capture facility on X11: displays from RandR's monitor list, pixels through MIT-SHM
// (else XGetImage), converted to RGBA by the visual's masks. No GTK here: the program and korvane-cmd
// both install it.
#pragma once

#include <memory>

#include "commands/capture.hpp"

namespace korvane::capture {

// Calls XInitThreads: before any other Xlib use in the process, that is before gtk_init.
void init_x11();

// The facility on $DISPLAY. Each thread that captures opens its own connection on first use and keeps
// it until the thread ends; one more connection, made with the first, stays open until the process ends.
// A rectangle is timed as its request goes out. The first call installs the error handler that turns X errors
// on our connections into messages and hands every other error to the handler that was there before (call it
// after gtk_init, whose handler would otherwise replace ours).
std::shared_ptr<const commands::CaptureFacility> make_x11_capture();

// Physical pixels per logical unit of every display (the shell passes GDK's factor); 1.0 until set.
void set_x11_scale(float scale);

}  // namespace korvane::capture
