// Qt's own texts (the buttons of message boxes, the save dialog, the menus of text fields) in
// Japanese, as on a Japanese desktop.
#pragma once

// Loads Qt's Japanese translation (qtbase_ja from Qt's translations folder, which Debian's
// qt6-translations-l10n brings) into the running application, once however often it is called.
// Call it right after the application has been created. Without an application or without the
// translation nothing changes and Qt's texts stay English; it never fails the program.
void InstallTranslations();
