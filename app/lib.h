#pragma once
// The desktop application: crash hook, managed states, the window shell with its setup step
// (app/desktop/setup_step.h) and the command dispatcher.

namespace sorvel {

// Builds and runs the desktop application; returns when it has ended. A start-up failure is
// logged, printed, appended to the crash log and ends the process with status 1.
void run_desktop_app();

}  // namespace sorvel
