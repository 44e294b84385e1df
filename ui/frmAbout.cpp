/*
 * Builds a small fixed-size dialog that shows the program's title, icon and version, and launches
 * an external tool whose location is looked up in the registry. The constructor creates the child
 * widgets, connects the buttons and then has Load fill in the texts. A click on the system
 * information button runs StartSysInfo, which tries two registry records in turn through
 * GetKeyValue and passes the path found to the starter. Failure reaches the user through the
 * replaceable notice_ callback, which is a modal message box by default.
 */
#include "frmAbout.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "DesignFont.h"
#include "ProgramIcon.h"
#include "ProgramStarter.h"
#include "SingleWindow.h"
#include "Twips.h"

namespace {

// Used for the window title, the title label and the caption of the message boxes alike.
const QString kAppTitle = QStringLiteral("Pelmo");
const QString kNoSysInfo = QStringLiteral("現時点ではｼｽﾃﾑ情報を使用できません");

// Where the system information tool is recorded, both under the local machine's root.
const QString kToolKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kToolValue = QStringLiteral("PATH");
// Consulted only when the first record cannot be read; it names a folder, so kToolFile has to be
// appended.
const QString kToolFolderKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kToolFolderValue = QStringLiteral("MSINFO");
const QString kToolFile = QStringLiteral("MSINFO32.EXE");

constexpr std::size_t kValueCapacity = 1024;

void ShowMessageBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, parent);
  // Blocks the program's other windows too, not just the parent, until the box is dismissed.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

bool GetKeyValue(Registry& registry, Registry::Root root, const QString& key_name,
                 const QString& value_name, QString& text) {
  // From here on an open key is held, so each way out has to close it.
  const std::optional<Registry::Key> key =
      registry.OpenKey(root, key_name.toLocal8Bit(), Registry::kAccessAll);
  if (!key) {
    text.clear();
    return false;
  }
  const std::optional<Registry::Value> value =
      registry.QueryValue(*key, value_name.toLocal8Bit(), kValueCapacity);
  // Exactly 1024 bytes still pass. The empty optional is tested first, since its data must not be
  // touched.
  if (!value || value->data.size() > static_cast<qsizetype>(kValueCapacity)) {
    registry.CloseKey(*key);
    text.clear();
    return false;
  }
  QByteArray data = value->data;
  // A text's terminating zero, when stored, is not part of it.
  if (!data.isEmpty() && data.back() == '\0') data.chop(1);
  switch (value->type) {
    case Registry::kTypeSz:
      text = QString::fromLocal8Bit(data);
      break;
    case Registry::kTypeDword: {
      // The number, low byte first, as decimal digits.
      quint64 number = 0;
      // Starts at the highest byte and shifts each lower one in: the bytes 10 02 00 00 (hex) give
      // 0, 0, 2, then 2 * 256 + 16 = 528. No bytes give 0.
      for (qsizetype i = value->data.size() - 1; i >= 0; --i) {
        number = (number << 8) | static_cast<quint8>(value->data[i]);
      }
      text = QString::number(number);
      break;
    }
    default:
      break;
  }
  registry.CloseKey(*key);
  return true;
}

frmAbout* frmAbout::Open() {
  frmAbout* about = SingleWindow<frmAbout>::Open(
      [] { return new frmAbout(SystemRegistry(), SystemProgramStarter()); });
  // For a window already open, show changes nothing; raise and activateWindow bring it forward and
  // give it the focus.
  about->show();
  about->raise();
  about->activateWindow();
  return about;
}

frmAbout* frmAbout::Current() { return SingleWindow<frmAbout>::Current(); }

frmAbout::frmAbout(Registry& registry, ProgramStarter& starter)
    : QDialog(nullptr), registry_(registry), starter_(starter), notice_(ShowMessageBox) {
  setObjectName(QStringLiteral("frmAbout"));
  setAttribute(Qt::WA_DeleteOnClose);
  // CustomizeWindowHint turns off the default title bar hints, so the title and the close button
  // must be asked for by name.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The program ends when its last window closes, this one included (a tool window does not
  // count unless told so, after its flags are set).
  setAttribute(Qt::WA_QuitOnClose);
  setWindowIcon(ProgramIcon());
  // Child widgets inherit this font; lblTitle_ sets its own.
  setFont(DesignFont());

  picIcon_ = new QLabel(this);
  picIcon_->setObjectName(QStringLiteral("picIcon"));
  const QPixmap icon = ProgramIconPixmap();
  picIcon_->setPixmap(icon);
  // Sized to its picture.
  picIcon_->setGeometry(QRect(Twips(240, 240, 540, 540).topLeft(), icon.size()));

  // The title and the description take the window's text colour, so that they can be read on
  // light and dark colours alike.
  lblTitle_ = new QLabel(this);
  lblTitle_->setObjectName(QStringLiteral("lblTitle"));
  lblTitle_->setGeometry(Twips(1050, 240, 3885, 480));
  lblTitle_->setFont(TitleFont());
  lblTitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  lblVersion_ = new QLabel(this);
  lblVersion_->setObjectName(QStringLiteral("lblVersion"));
  lblVersion_->setGeometry(Twips(1050, 780, 3885, 225));

  lblDescription_ = new QLabel(QStringLiteral("デジカメや図面ファイルの整理にどうぞ"), this);
  lblDescription_->setObjectName(QStringLiteral("lblDescription"));
  lblDescription_->setGeometry(Twips(1050, 1125, 3885, 330));
  lblDescription_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  cmdSysInfo_ = new QPushButton(QStringLiteral("ｼｽﾃﾑ情報(&S)..."), this);
  cmdSysInfo_->setObjectName(QStringLiteral("cmdSysInfo"));
  cmdSysInfo_->setGeometry(Twips(2880, 1680, 1380, 345));
  // In a dialog, push buttons are auto-default, and a focused one would take Enter from cmdOK_.
  cmdSysInfo_->setAutoDefault(false);

  cmdOK_ = new QPushButton(QStringLiteral("OK"), this);
  cmdOK_->setObjectName(QStringLiteral("cmdOK"));
  cmdOK_->setGeometry(Twips(4320, 1680, 1380, 345));
  // Enter presses it; Esc (reject) closes the window as it does.
  cmdOK_->setDefault(true);

  connect(cmdOK_, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
  connect(cmdSysInfo_, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

  // In pixels this is 156, 129, 382 by 141. The size applies to the area inside the frame, while
  // move places the frame's corner, offset so that a taskbar at the top or left is not covered.
  const QRect client = Twips(2340, 1935, 5730, 2115);
  setFixedSize(client.size());
  const QScreen* screen = QGuiApplication::primaryScreen();
  move(client.topLeft() + (screen ? screen->availableGeometry().topLeft() : QPoint()));

  // Load writes to the labels, so it must follow their creation.
  Load();
}

frmAbout::~frmAbout() = default;

// The notice must hold a callable, since StartSysInfo calls it without a check.
void frmAbout::setNotice(Notice notice) { notice_ = std::move(notice); }

void frmAbout::Load() {
  setWindowTitle(kAppTitle + QStringLiteral("のﾊﾞｰｼﾞｮﾝ情報"));
  // Each arg fills the lowest-numbered place left, so the order major, minor, patch matters.
  lblVersion_->setText(QStringLiteral("ﾊﾞｰｼﾞｮﾝ %1.%2.%3")
                           .arg(PELMO_VERSION_MAJOR)
                           .arg(PELMO_VERSION_MINOR)
                           .arg(PELMO_VERSION_PATCH));
  lblTitle_->setText(kAppTitle);
}

void frmAbout::StartSysInfo() {
  QString path;
  // A record that is read here settles the matter: if its program does not start, the notice
  // appears and the second record is not tried.
  if (GetKeyValue(registry_, Registry::Root::kLocalMachine, kToolKey, kToolValue, path)) {
    if (!starter_.Start(path)) notice_(this, kNoSysInfo);
    return;
  }
  if (GetKeyValue(registry_, Registry::Root::kLocalMachine, kToolFolderKey, kToolFolderValue,
                  path)) {
    // A folder of C:\Tools becomes C:\Tools\MSINFO32.EXE. This name is put together rather than
    // recorded, so the file is checked before the start.
    const QString tool = path + QDir::separator() + kToolFile;
    if (starter_.FileExists(tool)) {
      if (!starter_.Start(tool)) notice_(this, kNoSysInfo);
      return;
    }
  }
  // Reached when neither record can be read or the file is absent; the returns above keep the
  // notice from showing twice.
  notice_(this, kNoSysInfo);
}

// Closing also deletes the window, through WA_DeleteOnClose, so pointers from Open must not be
// kept beyond this.
void frmAbout::cmdOK_Click() { close(); }

void frmAbout::cmdSysInfo_Click() { StartSysInfo(); }
