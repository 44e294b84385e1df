/*
 * Builds the window icon from picture data compiled into the program.
 */
#include "ProgramIcon.h"

#include "icons/pelmo.xpm"

QPixmap ProgramIconPixmap() { return QPixmap(pelmo_icon_xpm); }

QIcon ProgramIcon() { return QIcon(ProgramIconPixmap()); }
