// Which window systems the dialog may use, from the environment the program was started in.
#pragma once

#include <string>

namespace platform {

// True when the environment names a window system at all (a display, or a chosen Qt platform).
bool windowSystemNamed();

// The Qt platform list to try, in order: QT_QPA_PLATFORM when set, else the Wayland and X11 ones that
// the environment points at ("wayland;xcb" in a Wayland session, "xcb" otherwise).
std::string windowSystemPlatforms();

} // namespace platform
