// One start of a window program, for bench_startup: it starts as the program does, writes one
// line to standard output as soon as its main window has been painted for the first time, and
// ends. Built three times: as Pelmo's main window (PELMO_MAIN_WINDOW), and as the floor, a
// minimal Qt window program showing one label, in Latin letters or (PELMO_JAPANESE_LABEL) in
// Japanese, which costs the loading of a Japanese font as Pelmo's window does.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#ifdef PELMO_MAIN_WINDOW
#include "Form1.h"
#include "Translations.h"
#else
#include <QLabel>
#endif

namespace {

// Waits for the window's first paint; the line goes out once that paint has been flushed.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, [] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        QApplication::quit();
      });
    }
    return false;
  }

 private:
  QWidget* window_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
#ifdef PELMO_MAIN_WINDOW
  InstallTranslations();
  QApplication::setApplicationName("Pelmo");
  Form1 window;
#else
#ifdef PELMO_JAPANESE_LABEL
  QLabel window("現在のファイル名リスト");
#else
  QLabel window("Pelmo");
#endif
  window.resize(627, 489);
#endif
  FirstPaint probe(&window);
  window.show();
  return QApplication::exec();
}
