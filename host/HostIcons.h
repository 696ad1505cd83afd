// The host's icons, drawn at run time (application, state, result and status images).
#pragma once

#include <QPixmap>

// The image of an icon resource id (100, 104, 105, 107-116, 123) at the given size; null for other ids.
QPixmap hostIcon(int id, int width = 32, int height = 32);
