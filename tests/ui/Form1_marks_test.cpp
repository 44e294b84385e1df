// The marks of List2 as the main window keeps them: after edits of single new names they are
// exactly what a whole dry run of the edited job gives, companion files the run cannot make are
// marked on their entries, and names with control characters show as one row each.
#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Dialog1.h"
#include "FakePrompt.h"
#include "Form1.h"
#include "Form1Fixture.h"
#include "PlanMarks.h"
#include "ShownNames.h"
#include "TestVolumes.h"
#include "engine.h"

namespace {

// One edit of a new name: the row and the text typed for it.
struct Edit {
  int row;
  QString text;
};

}  // namespace

Q_DECLARE_METATYPE(QList<Edit>)

class Form1MarksTest : public Form1Fixture {
  Q_OBJECT

 private:
  // Makes the files (names are bytes, as a camera or another system may give them), shows the
  // folder and selects the given rows of the file list.
  void browseTo(const std::vector<std::string>& names, const QList<int>& rows) {
    for (const std::string& name : names)
      std::ofstream(dir_->path().toStdString() + "/" + name, std::ios::binary) << name;
    QVERIFY(find<QObject>("Dir1")->setProperty("path", dir_->path()));
    for (int row : rows) list("File1")->item(row)->setSelected(true);
  }
  void getAndRen(const QString& prefix) {
    getAndRenSelected(prefix);
    waitForMarks();
  }
  // List2's marks against those of a whole dry run of the job as it is now: the same rows in
  // the warning colour, the same tool tips and accessible descriptions, and no mark on the
  // others.
  void compareWithWholePlan() {
    const std::vector<pelmo::PlannedEntry> plan = pelmo::PlanRenaming(window_->job(), true);
    QListWidget* names = list("List2");
    QCOMPARE(names->count(), static_cast<int>(plan.size()));
    const QColor warning = WarningColor(names->palette());
    for (int row = 0; row < names->count(); ++row) {
      const QListWidgetItem* item = names->item(row);
      const std::string line = MarkLine(plan[static_cast<std::size_t>(row)]);
      QCOMPARE(item->text(), ShownName(plan[static_cast<std::size_t>(row)].new_name));
      if (line.empty()) {
        QVERIFY2(item->data(Qt::ToolTipRole).isNull(), qPrintable(item->toolTip()));
        QVERIFY(item->data(Qt::AccessibleDescriptionRole).isNull());
        QCOMPARE(item->foreground().style(), Qt::NoBrush);
      } else {
        QCOMPARE(item->toolTip(), ShownName(line));
        QCOMPARE(item->data(Qt::AccessibleDescriptionRole).toString(), ShownName(line));
        QCOMPARE(item->foreground().color(), warning);
      }
    }
  }

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void init() { openWindow(); }

  void cleanup() {
    delete window_;
    window_ = nullptr;
    DiscardClosedWindows();
    // Names that are no UTF-8 are beyond QDir's reach.
    std::error_code error;
    std::filesystem::remove_all(dir_->path().toStdString(), error);
  }

  // Edits after "Ren" with companion files on: each one marks List2 as a whole plan of the
  // edited job would, without filling the list again.
  void editsMarkAsAWholePlanWould_data() {
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<QList<int>>("marked");  // after the last edit
    // Both entries of a clash: the later one refused, the earlier one with its note.
    QTest::newRow("a clash with another entry") << QList<Edit>{{2, "x000.jpg"}} << QList<int>{0, 2};
    QTest::newRow("a clash taken away")
        << QList<Edit>{{1, "x000.jpg"}, {0, "y.jpg"}} << QList<int>{};
    QTest::newRow("onto a name taken outside the job")
        << QList<Edit>{{1, "mine.jpg"}} << QList<int>{1};
    QTest::newRow("onto the temporary folder's name")
        << QList<Edit>{{3, "Zididozo"}} << QList<int>{3};
    QTest::newRow("a companion clash") << QList<Edit>{{1, "x000.png"}} << QList<int>{1};
    QTest::newRow("onto a companion taken outside the job")
        << QList<Edit>{{2, "mine.png"}} << QList<int>{2};
    QTest::newRow("a chain behind a name taken outside the job")
        << QList<Edit>{{0, "b.jpg"}, {1, "c.jpg"}, {2, "mine.jpg"}} << QList<int>{0, 1, 2};
    QTest::newRow("that chain freed again")
        << QList<Edit>{{0, "b.jpg"}, {1, "c.jpg"}, {2, "mine.jpg"}, {2, "z.jpg"}} << QList<int>{};
  }
  void editsMarkAsAWholePlanWould() {
    QFETCH(QList<Edit>, edits);
    QFETCH(QList<int>, marked);
    browseTo({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "mine.jpg", "mine.txt"}, {0, 1, 2, 3});
    find<QAction>("on_txt")->trigger();
    getAndRen("x");
    compareWithWholePlan();
    QListWidget* names = list("List2");
    const QListWidgetItem* first = names->item(0);
    for (const Edit& edit : edits) {
      editNewName(edit.row, edit.text);
      compareWithWholePlan();
    }
    QCOMPARE(names->item(0), first);  // the rows were marked in place, not filled again
    QList<int> now;
    for (int row = 0; row < names->count(); ++row)
      if (!names->item(row)->toolTip().isEmpty()) now.append(row);
    QCOMPARE(now, marked);
  }

  // A companion name that the run will find taken marks its entry with the run's own line, and
  // the mark follows the option.
  void companionClashesAreMarked() {
    browseTo({"a.jpg", "b.jpg", "x000.txt"}, {0, 1});
    find<QAction>("on_txt")->trigger();
    getAndRen("x");
    QListWidget* names = list("List2");
    QCOMPARE(
        names->item(0)->toolTip(),
        QString("テキストファイル「x000.txt」を作れません: 同じ名前のファイルがすでにあります"));
    QVERIFY(names->item(1)->data(Qt::ToolTipRole).isNull());
    SaveScreenshot(window_, "Form1-companion-marked");
    find<QAction>("on_txt")->trigger();
    waitForMarks();
    QVERIFY(names->item(0)->data(Qt::ToolTipRole).isNull());
    find<QAction>("on_txt")->trigger();
    waitForMarks();
    QVERIFY(!names->item(0)->toolTip().isEmpty());
  }

#ifndef _WIN32
  // Names with a line feed, a tab, an escape or a byte that is no UTF-8: one row each, their
  // control characters written out, in the file list, both lists, the tool tips and the
  // edit-name dialog; an OK without a change there keeps the name's bytes.
  void namesWithControlCharactersShowAsOneRowEach() {
    browseTo({"a\nb.jpg", "bad\xff.jpg", "ok.jpg", "tab\t.jpg", "x.j\x1b[1mpg"}, {});
    QListWidget* files = list("File1");
    QCOMPARE(Texts(files),
             QStringList({"a\\nb.jpg", "bad\\xff.jpg", "ok.jpg", "tab\\t.jpg", "x.j\\e[1mpg"}));
    files->selectAll();
    getAndRen("p");
    QCOMPARE(Texts(list("List1")), Texts(files));
    QCOMPARE(Texts(list("List2")),
             QStringList({"p000.jpg", "p001.jpg", "p002.jpg", "p003.jpg", "p004.j\\e[1mpg"}));
    const int height = list("List1")->visualItemRect(list("List1")->item(2)).height();
    for (const char* name : {"File1", "List1", "List2"}) {
      for (int row = 0; row < list(name)->count(); ++row)
        QCOMPARE(list(name)->visualItemRect(list(name)->item(row)).height(), height);
    }
    SaveScreenshot(window_, "Form1-control-characters");

    // The edit-name dialog shows both names so; OK without a change keeps the bytes.
    ClickRow(list("List2"), 4);
    Dialog1* dialog = Dialog1::Current();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->findChild<QLineEdit*>("Text1")->text(), QString("p004.j\\e[1mpg"));
    QVERIFY(dialog->findChild<QLineEdit*>("Text2")->text().contains("x.j\\e[1mpg"));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("OKButton"), Qt::LeftButton);
    DiscardClosedWindows();
    waitForMarks();
    QCOMPARE(window_->job().new_names[4], std::string("p004.j\x1b[1mpg"));

    // A marked row's tool tip names its names so too.
    editNewName(4, "p000.jpg");
    editNewName(0, "a/b");
    const QString tip = list("List2")->item(0)->toolTip();
    QVERIFY2(tip.startsWith("「a\\nb.jpg」を「a/b」にできません"), qPrintable(tip));
    for (const QChar c : tip + list("List2")->item(4)->toolTip())
      QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F, qPrintable(tip));
  }
#endif
};

QTEST_MAIN(Form1MarksTest)
#include "Form1_marks_test.moc"
