// Answering a modal window that opens while a test's action runs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>

// Runs answer on the modal widget that opens while trigger runs. Should the answer land
// before the dialog's own event loop has started (a busy machine delivers the poll inside
// show()), the dialog is hidden but its loop would wait for ever: then the dialog is finished
// again, with the result the answer gave it, so that the test goes on instead of hanging; a
// dialog the answer left open (a failed check) is rejected after three seconds.
inline void WhileModal(const std::function<void()>& trigger,
                       const std::function<void(QWidget*)>& answer) {
  bool answered = false;
  QPointer<QDialog> answered_dialog;
  int ticks_since_answer = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!answered) {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      answered = true;
      answered_dialog = qobject_cast<QDialog*>(modal);
      answer(modal);
      return;
    }
    if (!answered_dialog) return;
    ++ticks_since_answer;
    if (!answered_dialog->isVisible() && ticks_since_answer > 20) {
      answered_dialog->done(answered_dialog->result());
    } else if (ticks_since_answer > 300) {
      answered_dialog->reject();  // an answer that failed before pressing anything
    }
  });
  poll.start(10);
  trigger();
  poll.stop();
  QVERIFY2(answered, "no modal window opened");
}
