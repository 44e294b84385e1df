// The main window: folder browser, the two lists and the commands of a renaming job.
#pragma once

#include <QMainWindow>

#include "engine.h"

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);

  pelmo::RenameJob& job() { return job_; }

 private:
  pelmo::RenameJob job_;
};
