#include <QApplication>

#include "Form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pelmo");
  Form1 window;
  window.show();
  return QApplication::exec();
}
