#pragma once
// The desktop application: window shell, plugins, managed states, setup step and tray.

namespace sorvel {

// Builds and runs the desktop application; returns when it has ended or could not start.
void run_desktop_app();

}  // namespace sorvel
