// The fonts the small windows are laid out for. Their places and sizes are whole pixels at 96
// dots per inch, so every text is set in a face and size that fits them.
#pragma once

#include <QFont>

// The windows' text: a Japanese interface face, 9 points.
QFont DesignFont();

// The title of the version window: a Japanese gothic face, 12 points.
QFont TitleFont();
