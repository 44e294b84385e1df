#include "Form1.h"

#include <QLabel>

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  setWindowTitle("Pelmo");
  auto* notice = new QLabel(QStringLiteral("Pelmo"), this);
  notice->setAlignment(Qt::AlignCenter);
  setCentralWidget(notice);
  resize(627, 468);
}
