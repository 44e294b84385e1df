// A prompt for window tests: it records every notice and question and answers from a script.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "Prompt.h"

class FakePrompt : public Prompt {
 public:
  struct Notice {
    QString text;
    QString details;
  };

  void notice(const QString& text, const QString& details = QString()) override {
    notices.append({text, details});
    if (on_notice) on_notice(text);
  }
  bool confirm(const QString& text, const QString& informative = QString()) override {
    questions.append(text);
    informative_texts.append(informative);
    if (on_confirm) on_confirm(text);
    return answers.isEmpty() ? true : answers.takeFirst();
  }
  QString saveFileName(const QString& default_suffix, const QString& filter) override {
    save_requests.append({default_suffix, filter});
    return save_answer;
  }
  QString saveFileNameIn(const QString& folder, const QString& default_suffix,
                         const QString& filter) override {
    save_folders.append(folder);
    return saveFileName(default_suffix, filter);
  }

  QStringList noticeTexts() const {
    QStringList texts;
    for (const Notice& n : notices) texts.append(n.text);
    return texts;
  }

  QList<Notice> notices;
  QStringList questions;
  QStringList informative_texts;  // what stood below each question, empty where nothing did
  QList<bool> answers;            // the answers to the next questions; OK when none is left
  QString save_answer;            // the path the save dialog gives; empty for a cancelled dialog
  QList<QStringList> save_requests;
  // The folder each save dialog was to start in (the window always names one).
  QStringList save_folders;
  std::function<void(const QString&)> on_notice;   // runs while a notice is shown
  std::function<void(const QString&)> on_confirm;  // runs while a question is shown
};
