// The window-system choice read from the environment.
#include "platform/WindowSystem.h"

#include "platform/Environment.h"

namespace platform {

namespace {

// A variable set to an empty value counts as unset.
bool isSet(const char* name)
{
    std::string value;
    return getEnv(name, value) && !value.empty();
}

} // namespace

bool windowSystemNamed()
{
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

std::string windowSystemPlatforms()
{
    std::string chosen;
    if (getEnv("QT_QPA_PLATFORM", chosen) && !chosen.empty())
        return chosen;
    std::string session;
    getEnv("XDG_SESSION_TYPE", session);
    // Wayland comes first only in a Wayland session, or when WAYLAND_DISPLAY is set without
    // DISPLAY; with both displays outside such a session the result is "xcb".
    if (session == "wayland" || (isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY")))
        return "wayland;xcb";
    return "xcb";
}

} // namespace platform
