// The main window after a run that refused some entries: the files that need attention stay in
// List1, and no companion text file describes a file that the run did not make.
#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "FakePrompt.h"
#include "Form1.h"
#include "Form1Fixture.h"
#include "TestVolumes.h"

class Form1RunListsTest : public Form1Fixture {
  Q_OBJECT

 private:
  QStringList entries() const { return Entries(dir_->path()); }

  // Makes the files, shows the folder, "Get" on the given rows of the file list, then "Ren"
  // with the prefix x.
  void getRowsAndRen(const QStringList& names, const QList<int>& rows) {
    for (const QString& name : names) {
      QFile out(file(name));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(name.toUtf8());
    }
    QVERIFY(find<QObject>("Dir1")->setProperty("path", dir_->path()));
    for (int row : rows) list("File1")->item(row)->setSelected(true);
    getAndRenSelected("x");
  }

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void init() { openWindow(); }

  void cleanup() { closeWindow(); }

  // a.jpg becomes x000.jpg; b.jpg is refused, x001.jpg being taken by a file outside the job.
  void list1KeepsTheRefusedEntryAfterOk_data() {
    QTest::addColumn<bool>("delete_old");
    QTest::addColumn<QStringList>("cur_after");
    QTest::addColumn<QStringList>("folder_after");
    QTest::newRow("OK") << true << QStringList({"b.jpg"})
                        << QStringList({"b.jpg", "x000.jpg", "x001.jpg"});
    QTest::newRow("Cancel") << false << QStringList({"a.jpg", "b.jpg"})
                            << QStringList({"a.jpg", "b.jpg", "x000.jpg", "x001.jpg"});
  }
  void list1KeepsTheRefusedEntryAfterOk() {
    QFETCH(bool, delete_old);
    QFETCH(QStringList, cur_after);
    QFETCH(QStringList, folder_after);
    getRowsAndRen({"a.jpg", "b.jpg", "x001.jpg"}, {0, 1});
    QStringList cur_at_message;
    prompt_->on_notice = [&](const QString&) { cur_at_message = Texts(list("List1")); };
    prompt_->answers = {delete_old};
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    QCOMPARE(cur_at_message, QStringList({"a.jpg", "b.jpg"}));  // the message comes first
    QCOMPARE(Texts(list("List1")), cur_after);
    QCOMPARE(list("List2")->count(), 0);
    QVERIFY(find<QAbstractButton>("Command3")->isHidden());
    QCOMPARE(entries(), folder_after);
    QCOMPARE(ReadFile(file("x000.jpg")), QByteArray("a.jpg"));
    QCOMPARE(ReadFile(file("x001.jpg")), QByteArray("x001.jpg"));
    // "Ren" and "go" again take up exactly the files that need attention.
    if (delete_old) {
      find<QLineEdit>("Text1")->setText("y");
      press("Command2");
      QCOMPARE(Texts(list("List2")), QStringList({"y000.jpg"}));
    }
  }

  // a.jpg is refused, x000.jpg being an unrelated file; b.jpg becomes x001.jpg.
  void noCompanionFileForARefusedEntry() {
    getRowsAndRen({"a.jpg", "b.jpg", "x000.jpg"}, {0, 1});
    find<QAction>("on_txt")->trigger();
    press("Command3");
    QCOMPARE(prompt_->noticeTexts(), QStringList({"いくつかのファイルは作成出来ませんでした"}));
    QCOMPARE(ReadFile(file("x001.txt")), QByteArray("x001.jpg\r\n"));
    QVERIFY2(!QFile::exists(file("x000.txt")), qPrintable(ReadFile(file("x000.txt"))));
    QCOMPARE(ReadFile(file("x000.jpg")), QByteArray("x000.jpg"));
  }
};

QTEST_MAIN(Form1RunListsTest)
#include "Form1_run_lists_test.moc"
