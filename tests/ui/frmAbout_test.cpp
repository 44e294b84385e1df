// The version window: its texts, its buttons, and finding the system information tool
// through the registry.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <map>
#include <set>

#include "Palettes.h"
#include "ProgramStarter.h"
#include "Registry.h"
#include "WhileModal.h"
#include "frmAbout.h"
#include "small_windows_support.h"

namespace {

// Exercises the version window in two ways: through the shared window that frmAbout::Open hands
// out, and through a window built on an in-memory registry and a recording starter. The shared
// window serves the checks of look, closing and the real message box, and cleanup removes it after
// each test so that the next Open builds a new one. The fakes serve the search for the tool: a
// click reads the registry fake, may ask the starter fake to run a path, and any message lands in
// a list. GetKeyValue is also called directly to pin down how stored bytes become text.
const QString kToolKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kFolderKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kNoSysInfo = QStringLiteral("現時点ではｼｽﾃﾑ情報を使用できません");

// The zero is added as a one-byte array, because appending an empty C string would add nothing.
// Both forms are needed, since a stored text may come with or without its terminator.
Registry::Value Sz(const QByteArray& text, bool with_zero) {
  return {Registry::kTypeSz, with_zero ? text + QByteArray(1, '\0') : text};
}

// A registry of keys and values held in memory; it counts what is opened and closed.
class FakeRegistry : public Registry {
 public:
  // Key name, then value name, then the value. OpenKey keeps pointers to the inner maps; a
  // std::map leaves them valid when further keys are added.
  std::map<QByteArray, std::map<QByteArray, Value>> keys;
  std::set<QByteArray> refused;  // keys that exist but refuse the access asked for
  int opened = 0;
  int closed = 0;
  // Filled before any refusal, so it also holds the attempts that failed.
  std::vector<std::uint32_t> access_asked;

  // The returned key is an index into open_. Another root, a refused name and an unknown name all
  // give nullopt, and only a success raises opened, so a caller owes one CloseKey for each key it
  // really got.
  std::optional<Key> OpenKey(Root root, const QByteArray& key_name, std::uint32_t access) override {
    access_asked.push_back(access);
    if (root != Root::kLocalMachine || refused.count(key_name)) return std::nullopt;
    const auto found = keys.find(key_name);
    if (found == keys.end()) return std::nullopt;
    ++opened;
    open_.push_back(&found->second);
    return open_.size() - 1;
  }

  // The key must still be open. A value larger than capacity fails as a whole instead of being
  // cut, just like a missing one, so the caller sees nullopt for both.
  std::optional<Value> QueryValue(Key key, const QByteArray& value_name,
                                  std::size_t capacity) override {
    const auto& values = *open_.at(key);
    const auto found = values.find(value_name);
    if (found == values.end() || static_cast<std::size_t>(found->second.data.size()) > capacity) {
      return std::nullopt;
    }
    return found->second;
  }

  // The slot is set to null and not erased, because erasing it would shift the indices of keys
  // opened later. Closing the same key twice fails the check and is not counted.
  void CloseKey(Key key) override {
    QVERIFY(open_.at(key) != nullptr);
    open_.at(key) = nullptr;
    ++closed;
  }

 private:
  // One slot for each successful OpenKey, in order; null once that key is closed.
  std::vector<const std::map<QByteArray, Value>*> open_;
};

// Answers from memory, so no program is run. Start records the request even when it is set to
// fail, which lets a test tell "tried and failed" from "never tried".
class FakeStarter : public ProgramStarter {
 public:
  std::set<QString> files;
  bool starts = true;
  QStringList started;  // every program asked to start

  bool FileExists(const QString& path) const override { return files.count(path) > 0; }
  bool Start(const QString& program) override {
    started << program;
    return starts;
  }
};

}  // namespace

class frmAboutTest : public QObject {
  Q_OBJECT

 private:
  // Gives null when no child has both this name and this type.
  template <typename T>
  T* Find(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
  }

 private slots:
  // Runs after each test and each data row. Closing only leaves the deletion pending, so it is
  // carried out here before the next test opens its window.
  void cleanup() {
    if (frmAbout::Current()) frmAbout::Current()->close();
    DiscardClosedWindows();
    QVERIFY(frmAbout::Current() == nullptr);
  }

  void showsTitleVersionAndDescription() {
    frmAbout* about = frmAbout::Open();
    QVERIFY(about && about->isVisible());
    QVERIFY(!about->isModal());
    QCOMPARE(about->objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(about->windowTitle(), QStringLiteral("Pelmoのﾊﾞｰｼﾞｮﾝ情報"));
    QCOMPARE(Find<QLabel>(about, "lblTitle")->text(), QStringLiteral("Pelmo"));
    QCOMPARE(Find<QLabel>(about, "lblVersion")->text(),
             QStringLiteral("ﾊﾞｰｼﾞｮﾝ " PELMO_PROJECT_VERSION));
    QCOMPARE(Find<QLabel>(about, "lblDescription")->text(),
             QStringLiteral("デジカメや図面ファイルの整理にどうぞ"));
    QCOMPARE(Find<QPushButton>(about, "cmdSysInfo")->text(), QStringLiteral("ｼｽﾃﾑ情報(&S)..."));
    QCOMPARE(Find<QPushButton>(about, "cmdOK")->text(), QStringLiteral("OK"));
    QVERIFY(Find<QPushButton>(about, "cmdOK")->isDefault());
    QCOMPARE(Find<QLabel>(about, "lblTitle")->font().pointSize(), 12);
    QCOMPARE(Find<QLabel>(about, "picIcon")->pixmap().size(), QSize(32, 32));
    QVERIFY(!about->windowIcon().isNull());
    // The program ends when this window closes last.
    QVERIFY(about->testAttribute(Qt::WA_QuitOnClose));
    // A second Open while the window is up must return the same window, not another one.
    QCOMPARE(frmAbout::Open(), about);
    SaveScreenshot(about, QStringLiteral("frmAbout"));
  }

  void readsOnDarkColours() {
    const QPalette before = QApplication::palette();
    // A failed check returns from the test early; the guard still puts the palette back for the
    // tests that follow.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    const QPalette dark = DarkPalette();
    QApplication::setPalette(dark);
    frmAbout* about = frmAbout::Open();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // This point lies left of and above all the controls, the nearest of which starts at 16, 16,
    // so it shows the window's background.
    QVERIFY(IsDark(ColourAt(about, QPoint(2, 2))));
    for (const char* name : {"lblTitle", "lblVersion", "lblDescription"}) {
      auto* label = Find<QLabel>(about, name);
      QCOMPARE(label->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));
      QVERIFY2(IsLight(Brightest(label)), name);
    }
    SaveScreenshot(about, QStringLiteral("frmAbout-dark"));
  }

  // Each place is x, y, width, height within the window. For example, cmdSysInfo ends at 192 + 92
  // = 284, four pixels before cmdOK, which ends at 380 in a window 382 wide.
  void controlsStandWhereTheyWereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("picIcon") << "picIcon" << QRect(16, 16, 32, 32);
    QTest::newRow("lblTitle") << "lblTitle" << QRect(70, 16, 259, 32);
    QTest::newRow("lblVersion") << "lblVersion" << QRect(70, 52, 259, 15);
    QTest::newRow("lblDescription") << "lblDescription" << QRect(70, 75, 259, 22);
    QTest::newRow("cmdSysInfo") << "cmdSysInfo" << QRect(192, 112, 92, 23);
    QTest::newRow("cmdOK") << "cmdOK" << QRect(288, 112, 92, 23);
  }

  void controlsStandWhereTheyWereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    frmAbout* about = frmAbout::Open();
    QCOMPARE(about->size(), QSize(382, 141));
    QWidget* control = about->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
    // Only labels with text are measured: the buttons fail the cast and picIcon holds a pixmap.
    // The text must be narrower than its label, so lblTitle has to stay below 259 pixels.
    if (auto* label = qobject_cast<QLabel*>(control); label && label->pixmap().isNull()) {
      QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) < place.width(),
               qPrintable(label->text()));
    }
  }

  void closesAndReopensAnew_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("cmdOK") << false;
    QTest::newRow("Esc") << true;
  }

  void closesAndReopensAnew() {
    QFETCH(bool, escape);
    // A QPointer turns null when its object is destroyed, which is how the deletion is seen below.
    QPointer<frmAbout> about = frmAbout::Open();
    if (escape) {
      QTest::keyClick(about, Qt::Key_Escape);
    } else {
      QTest::mouseClick(Find<QPushButton>(about, "cmdOK"), Qt::LeftButton);
    }
    // Current must be empty as soon as the window closes, before the pending deletion has run.
    QVERIFY(frmAbout::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(about.isNull());
    QVERIFY(frmAbout::Open() != nullptr);
  }

  void closingItLastEndsTheProgram() {
    frmAbout* about = frmAbout::Open();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // The close waits for the event loop started by exec, since a quit asked for before the loop
    // runs would have no effect on it.
    QTimer::singleShot(0, about, [about] { about->close(); });
    // Ends with 0 when the application quits on its own, 7 when it does not.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
  }

  void cmdSysInfoWithoutARegistryShowsTheMessage() {
    frmAbout* about = frmAbout::Open();
    QString title, text;
    // The icon and the modality start with values other than the expected ones, so the comparisons
    // below cannot pass if the answer never ran.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    int boxes = 0;
    // The click does not return while the box is open, so the answer comes from WhileModal's
    // timer. It copies what it sees, and the comparisons follow once the box has gone.
    WhileModal([&] { QTest::mouseClick(Find<QPushButton>(about, "cmdSysInfo"), Qt::LeftButton); },
               [&](QWidget* modal) {
                 auto* box = qobject_cast<QMessageBox*>(modal);
                 QVERIFY(box);
                 // Counted after the cast check, so a count of 1 also shows that the modal window
                 // was a message box.
                 ++boxes;
                 title = box->windowTitle();
                 text = box->text();
                 icon = box->icon();
                 buttons = box->standardButtons();
                 modality = box->windowModality();
                 SaveScreenshot(box, QStringLiteral("frmAbout_message"));
                 box->button(QMessageBox::Ok)->click();
               });
    QCOMPARE(boxes, 1);
    QCOMPARE(title, QStringLiteral("Pelmo"));
    QCOMPARE(text, kNoSysInfo);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(modality, Qt::ApplicationModal);
    // The window stays open.
    QCOMPARE(frmAbout::Current(), about);
    QVERIFY(about->isVisible());
  }

  // The rows fix the order of the search. A refused key at location 1 leads on to location 2, but
  // a tool from location 1 that fails to start does not: the message appears although the other
  // tool is there.
  void startSysInfo_data() {
    QTest::addColumn<bool>("tool");         // location 1 holds the tool's path
    QTest::addColumn<bool>("tool_zero");    // stored with its terminating zero
    QTest::addColumn<bool>("folder");       // location 2 holds a folder
    QTest::addColumn<bool>("in_folder");    // MSINFO32.EXE is in that folder
    QTest::addColumn<bool>("refuse_tool");  // location 1 refuses full access
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("started");
    QTest::addColumn<int>("messages");
    const QString tool = QStringLiteral("C:\\Program Files\\msinfo32.exe");
    // Joined with the platform's separator, so the expected path differs between systems, and
    // startSysInfo builds its file entry the same way.
    const QString in_folder = QStringLiteral("C:\\MSINFO") + QDir::separator() + "MSINFO32.EXE";
    QTest::newRow("location 1") << true << true << true << true << false << true
                                << QStringList{tool} << 0;
    QTest::newRow("location 1 without its zero")
        << true << false << false << false << false << true << QStringList{tool} << 0;
    QTest::newRow("only location 2, tool there")
        << false << false << true << true << false << true << QStringList{in_folder} << 0;
    QTest::newRow("only location 2, tool missing")
        << false << false << true << false << false << true << QStringList{} << 1;
    QTest::newRow("neither") << false << false << false << false << false << true << QStringList{}
                             << 1;
    QTest::newRow("location 1 refuses access")
        << true << true << true << true << true << true << QStringList{in_folder} << 0;
    QTest::newRow("location 1 does not start")
        << true << true << true << true << false << false << QStringList{tool} << 1;
    QTest::newRow("location 2 does not start")
        << false << false << true << true << false << false << QStringList{in_folder} << 1;
  }

  void startSysInfo() {
    QFETCH(bool, tool);
    QFETCH(bool, tool_zero);
    QFETCH(bool, folder);
    QFETCH(bool, in_folder);
    QFETCH(bool, refuse_tool);
    QFETCH(bool, starts);
    QFETCH(QStringList, started);
    QFETCH(int, messages);
    FakeRegistry registry;
    if (tool) {
      registry.keys[kToolKey.toLatin1()]["PATH"] = Sz("C:\\Program Files\\msinfo32.exe", tool_zero);
    }
    if (refuse_tool) registry.refused.insert(kToolKey.toLatin1());
    if (folder) registry.keys[kFolderKey.toLatin1()]["MSINFO"] = Sz("C:\\MSINFO", true);
    FakeStarter starter;
    starter.starts = starts;
    if (in_folder) {
      // Only the tool of location 2 is ever listed as a file. The rows that start the path from
      // location 1 therefore show that it is started without FileExists having to confirm it.
      starter.files.insert(QStringLiteral("C:\\MSINFO") + QDir::separator() + "MSINFO32.EXE");
    }
    QStringList shown;
    // The fakes are declared before the window, so they are destroyed after it.
    frmAbout about(registry, starter);
    // Collects the message texts, so that the click does not stop at a modal box.
    about.setNotice([&](QWidget*, const QString& text) { shown << text; });

    QTest::mouseClick(Find<QPushButton>(&about, "cmdSysInfo"), Qt::LeftButton);

    QCOMPARE(starter.started, started);
    QCOMPARE(shown.size(), messages);
    for (const QString& text : shown) QCOMPARE(text, kNoSysInfo);
    // Whatever way the search ends, each key that was opened must have been closed; refused keys
    // count on neither side.
    QCOMPARE(registry.closed, registry.opened);
    for (std::uint32_t access : registry.access_asked) QCOMPARE(access, 0x2003Fu);
  }

  // A number is read with its lowest byte first: 1A 01 00 00 is 0x011A, which gives the text
  // "282". A type that is neither text nor number succeeds but leaves the caller's text alone,
  // while a failure empties it. The limit is inclusive: 1024 bytes pass, 1025 fail.
  void getKeyValue_data() {
    QTest::addColumn<bool>("key");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("text");
    // The length is given because the array would otherwise end before the zero: four characters
    // and the terminator make 5.
    QTest::newRow("text with its zero")
        << true << 1u << QByteArray("C:\\x\0", 5) << true << "C:\\x";
    QTest::newRow("text without its zero") << true << 1u << QByteArray("C:\\x") << true << "C:\\x";
    QTest::newRow("empty text") << true << 1u << QByteArray() << true << "";
    QTest::newRow("only the zero") << true << 1u << QByteArray(1, '\0') << true << "";
    QTest::newRow("number") << true << 4u << QByteArray("\x1A\x01\0\0", 4) << true << "282";
    QTest::newRow("other type keeps the text")
        << true << 3u << QByteArray("\x01\x02", 2) << true << "before";
    QTest::newRow("text of 1024 bytes")
        << true << 1u << QByteArray(1024, 'a') << true << QString(1024, 'a');
    QTest::newRow("text beyond 1024 bytes") << true << 1u << QByteArray(1025, 'a') << false << "";
    QTest::newRow("no key") << false << 1u << QByteArray("x") << false << "";
  }

  void getKeyValue() {
    QFETCH(bool, key);
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, expected);
    QFETCH(QString, text);
    FakeRegistry registry;
    if (key) registry.keys["K"]["V"] = Registry::Value{type, data};
    // A starting text that no conversion yields, so that "emptied" and "left untouched" can be
    // told apart.
    QString read = QStringLiteral("before");
    QCOMPARE(GetKeyValue(registry, Registry::Root::kLocalMachine, "K", "V", read), expected);
    QCOMPARE(read, text);
    QCOMPARE(registry.closed, registry.opened);
  }

  // Here the key opens and only the value is missing, so the failure comes while a key is held and
  // must still release it.
  void getKeyValueOfAMissingValueEmptiesTheTextAndClosesTheKey() {
    FakeRegistry registry;
    registry.keys["K"]["other"] = Sz("x", true);
    QString read = QStringLiteral("before");
    QVERIFY(!GetKeyValue(registry, Registry::Root::kLocalMachine, "K", "V", read));
    QVERIFY(read.isEmpty());
    QCOMPARE(registry.opened, 1);
    QCOMPARE(registry.closed, 1);
  }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(frmAboutTest)
#include "frmAbout_test.moc"
