// Questions and notices of the windows, and the save dialog, behind one small interface so that
// tests can answer them. MessageBoxPrompt is what the program itself uses.
#pragma once

#include <QString>

class QWidget;

class Prompt {
 public:
  virtual ~Prompt() = default;

  // Shows text with an OK button; details, when given, are the box's detailed text.
  virtual void notice(const QString& text, const QString& details = QString()) = 0;
  // Asks text with OK and Cancel, OK the default; true only for OK. informative, when given,
  // stands below the question in smaller type.
  virtual bool confirm(const QString& text, const QString& informative = QString()) = 0;
  // Asks for the path of a file to write; empty when the user cancelled.
  virtual QString saveFileName(const QString& default_suffix, const QString& filter) = 0;
  // saveFileName, starting in folder; a prompt that has no folders asks as saveFileName does.
  virtual QString saveFileNameIn(const QString& folder, const QString& default_suffix,
                                 const QString& filter) {
    static_cast<void>(folder);
    return saveFileName(default_suffix, filter);
  }
};

// Message boxes modal for the whole application, titled "Pelmo", without icon; Qt's file dialog.
class MessageBoxPrompt : public Prompt {
 public:
  explicit MessageBoxPrompt(QWidget* parent) : parent_(parent) {}

  void notice(const QString& text, const QString& details = QString()) override;
  bool confirm(const QString& text, const QString& informative = QString()) override;
  QString saveFileName(const QString& default_suffix, const QString& filter) override;
  QString saveFileNameIn(const QString& folder, const QString& default_suffix,
                         const QString& filter) override;

 private:
  QWidget* parent_;
};
