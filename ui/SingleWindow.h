// The windows that exist at most once: the preview, the two small dialogs and the version
// window. SingleWindow<W> knows the open window of kind W. A window is open from the moment it
// is made until the program hides or closes it; from then on it is let go, although Qt deletes
// it only later, so that the next opening makes a new one with its designed texts.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

template <typename W>
class SingleWindow {
 public:
  // The open window, or nullptr.
  static W* Current() { return open_; }

  // The open window; when none is open, the one that make() returns (a new top-level window
  // that deletes itself when closed), which is the open one from then on.
  template <typename Make>
  static W* Open(Make make) {
    if (!open_) {
      W* window = make();
      window->installEventFilter(new LetGoWhenHidden(window));
      open_ = window;
    }
    return open_;
  }

  // Closes, and so lets go, the open window; nothing when none is open.
  static void CloseIfOpen() {
    if (open_) open_->close();
  }

 private:
  // Closing hides a window, so a hiding by the program lets it go: a window closed by its
  // buttons, by Esc, by its frame or from outside. A window refusing to close stays open, and
  // the window system's own hiding (a minimised window) does not count.
  class LetGoWhenHidden : public QObject {
   public:
    explicit LetGoWhenHidden(QObject* window) : QObject(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Hide && !event->spontaneous() && open_ == watched) {
        open_ = nullptr;
      }
      return false;
    }
  };

  static inline QPointer<W> open_;
};
