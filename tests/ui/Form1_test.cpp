#include <QtTest>

#include "Form1.h"

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void opensWithTheApplicationTitle() {
    Form1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QString("Pelmo"));
  }
};

QTEST_MAIN(Form1Test)
#include "Form1_test.moc"
