// The program's icon: a row of pictures with a number tag, 32 x 32 pixels.
#pragma once

#include <QIcon>
#include <QPixmap>

// The icon's picture, 32 x 32 pixels.
QPixmap ProgramIconPixmap();

// The icon for a window's frame.
QIcon ProgramIcon();
