#pragma once
// The desktop application: crash hook, managed states, the window shell with its setup step
// (app/desktop/setup_step.h) and the command dispatcher. Its code is the window module, which
// the executable embeds and opens only when the window starts (app/window_loader.cpp), so that a
// command-line run loads none of the desktop libraries.

namespace sorvel {

// Builds and runs the desktop application; returns when it has ended. A start-up failure
// (the window module not loading among them) is logged, printed, appended to the crash log and
// ends the process with status 1.
void run_desktop_app();

}  // namespace sorvel

// The window module's entry, found by this name: runs the desktop application in this process
// and gives its exit status.
extern "C" int sorvel_window_main();
