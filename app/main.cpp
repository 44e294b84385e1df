/*
 * Starts Qt, installs translations before building the window, then returns the event loop's exit
 * code.
 */
#include <QApplication>

#include "Form1.h"
#include "Translations.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  InstallTranslations();
  QApplication::setApplicationName("Pelmo");
  Form1 window;
  window.show();
  return QApplication::exec();
}
