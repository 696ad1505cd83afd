// The host's own file version, written into the activity log's banner.
#pragma once

inline constexpr const char* hostFileVersion = "3.4.2.3";
