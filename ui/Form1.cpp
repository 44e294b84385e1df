#include "Form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <algorithm>
#include <set>
#include <system_error>

#include "Controls.h"
#include "DesignFont.h"
#include "Dialog.h"
#include "Dialog1.h"
#include "FolderBrowser.h"
#include "Form2.h"
#include "LightTable.h"
#include "Mouse_DD.h"
#include "PlanMarks.h"
#include "ProgramIcon.h"
#include "RunProgress.h"
#include "ShownNames.h"
#include "TrashFiles.h"
#include "Twips.h"
#include "file_layer.h"
#include "frmAbout.h"

namespace {

// The size of the window's font: the largest at which every caption fits its control.
constexpr int kFontPixels = 11;

// The designed client area.
constexpr int kClientWidth = TwipsToPixels(9405);
constexpr int kClientHeight = TwipsToPixels(7020);

// Names, and the lines that name files, as the windows show them (ShownNames.h).
QString Text(const std::string& utf8) { return ShownName(utf8); }
QString NumberText(long long n) { return Text(pelmo::NumberText(n)); }

// Joins the outcome's problem lines into the detailed text of a message box.
QString Details(const pelmo::Outcome& outcome) {
  QStringList lines;
  for (const std::string& line : outcome.problems) lines.append(Text(line));
  return lines.join('\n');
}

// The lines about the folder's journal files, then the outcome's.
QString Details(const std::vector<std::string>& journal, const pelmo::Outcome& outcome) {
  QStringList lines;
  for (const std::string& line : journal) lines.append(Text(line));
  if (const QString rest = Details(outcome); !rest.isEmpty()) lines.append(rest);
  return lines.join('\n');
}

// What a command that another command (another Pelmo) kept out of the folder says; it has
// changed nothing.
const char kFolderBusy[] = "このフォルダでは別の名前の変更が進行中です";

bool KeptOut(const pelmo::Outcome& outcome) {
  return std::any_of(outcome.details.begin(), outcome.details.end(), [](const pelmo::Problem& p) {
    return p.status == pelmo::Status::kFolderBusy;
  });
}

// The context-menu key, or Shift+F10, pressed; the window system may send either key as a
// context-menu request.
bool IsContextMenuKey(const QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    return static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return key->key() == Qt::Key_Menu ||
         (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

// The detail of the message for a shortcut folder that cannot be opened: the folder and why.
QString FolderProblem(const QString& folder) {
  if (folder.isEmpty()) return QString();
  const QFileInfo info(folder);
  const QString cause = !info.exists()  ? QStringLiteral("フォルダがありません")
                        : !info.isDir() ? QStringLiteral("フォルダではありません")
                                        : QStringLiteral("フォルダの中を読めません");
  return "フォルダ「" + QDir::toNativeSeparators(folder) + "」を開けません: " + cause;
}

// Fills list with texts and keeps the row at its top where the list is long enough: a refill
// after an edit moves neither list.
void Refill(QListWidget& list, const QStringList& texts) {
  QScrollBar* bar = list.verticalScrollBar();
  const int top = bar->value();
  list.clear();
  list.addItems(texts);
  list.doItemsLayout();  // the scroll range of the new rows, now
  bar->setValue(top);
}

// The free space of the volume that holds folder, as the system tells it.
std::optional<std::uint64_t> SystemFreeSpace(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(space.available);
}

// The names the run gave: the new name of each entry the plan would rename, unless the run
// reported a problem for that entry.
std::vector<std::string> NamesGiven(const std::vector<pelmo::PlannedEntry>& plan,
                                    const pelmo::Outcome& outcome) {
  std::set<std::string> failed;
  for (const pelmo::Problem& problem : outcome.details) failed.insert(problem.name);
  std::vector<std::string> names;
  for (const pelmo::PlannedEntry& entry : plan) {
    if (WouldBeRenamed(entry) && failed.count(entry.old_name) == 0) names.push_back(entry.new_name);
  }
  return names;
}

// The names an undo gave back: of each entry it was to take back, the name the run took from
// it (a renamed file's old name; the kept old file whose copy it removed), unless the undo
// reported a problem for it. shown is the folder as it is after the undo.
std::vector<std::string> NamesGivenBack(const std::vector<pelmo::PlannedEntry>& plan,
                                        const pelmo::Outcome& outcome,
                                        const std::vector<std::string>& shown) {
  std::set<std::string> failed;
  for (const pelmo::Problem& problem : outcome.details) {
    failed.insert(problem.name);
    failed.insert(problem.other);
  }
  const std::set<std::string> now(shown.begin(), shown.end());
  std::vector<std::string> names;
  for (const pelmo::PlannedEntry& entry : plan) {
    if (!WouldBeRenamed(entry) || failed.count(entry.old_name) || failed.count(entry.new_name))
      continue;
    // A renamed file has its old name again; a removed copy is gone beside its old file.
    if (now.count(entry.new_name)) {
      names.push_back(entry.new_name);
    } else if (now.count(entry.old_name)) {
      names.push_back(entry.old_name);
    }
  }
  return names;
}

// The main window shows the busy pointer for as long as this lives.
class BusyPointer {
 public:
  explicit BusyPointer(QWidget* window) : window_(window) { window_->setCursor(Qt::WaitCursor); }
  ~BusyPointer() { window_->unsetCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

 private:
  QWidget* window_;
};

}  // namespace

// The pictures of the buttons live in the library's resources.
static void InitResources() { Q_INIT_RESOURCE(pelmo_ui); }

Form1::Form1(QWidget* parent) : Form1(nullptr, SystemVolumes(), parent) {}

Form1::Form1(Prompt* prompt, VolumeSource& volumes, QWidget* parent)
    : QMainWindow(parent), prompt_(prompt), volumes_(volumes), files_(&pelmo::SystemFiles()) {
  InitResources();
  if (prompt_ == nullptr) {
    own_prompt_ = std::make_unique<MessageBoxPrompt>(this);
    prompt_ = own_prompt_.get();
  }
  setObjectName("Form1");
  setWindowTitle("Pelmo");
  setWindowIcon(ProgramIcon());
  // A window without minimize and maximize buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font = DesignFont();
  font.setPixelSize(kFontPixels);
  setFont(font);

  buildControls();
  connectControls();
  linkListScrolling();
  buildMenu();
  setTabOrder();
  setAccessibleTexts();
  // The size is held fixed: the designed client area under the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  layout()->activate();
  busy_folder_timer_.setSingleShot(true);
  busy_folder_timer_.setInterval(1000);
  connect(&busy_folder_timer_, &QTimer::timeout, this, [this] {
    if (busy_) return lookAgainWhileBusy();
    repairLastRun();
    refreshUndo();
  });
  Form_Load();
}

Form1::~Form1() = default;

void Form1::buildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  auto label = [client](const char* name, const QString& text, QRect place,
                        Qt::Alignment alignment = Qt::AlignLeft) {
    auto* control = new TextLabel(text, client);
    control->setObjectName(name);
    control->setAlignment(alignment | Qt::AlignTop);
    control->setGeometry(place);
    return control;
  };
  auto button = [client](const char* name, const char* picture, const QString& caption,
                         const QString& tip, QRect place) {
    auto* control = new PictureButton(QPixmap(picture), caption, client);
    control->setObjectName(name);
    control->setToolTip(tip);
    control->setGeometry(place);
    return control;
  };
  auto text_box = [client](const char* name, const QString& text, QRect place) {
    auto* control = new TextBox(text, client);
    control->setObjectName(name);
    control->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    control->setGeometry(place);
    return control;
  };
  auto list_box = [client](const char* name, const QString& tip, QRect place) {
    auto* control = new QListWidget(client);
    control->setObjectName(name);
    control->setToolTip(tip);
    control->setSelectionMode(QAbstractItemView::SingleSelection);
    control->setUniformItemSizes(true);
    control->setItemDelegate(new WholeTextTips(control));
    control->setGeometry(place);
    return control;
  };

  Drive1_ = new DriveBox(volumes_, client);
  Drive1_->setObjectName("Drive1");
  Drive1_->setGeometry(Twips(0, 0, 1935, 300));
  Command1_ = button("Command1", ":/icons/get.png", "Get", "選択中のファイルをリストへ",
                     Twips(3240, 120, 430, 615));
  Command2_ = button("Command2", ":/icons/ren.png", "Ren", "新しいファイルネームリストの作成",
                     Twips(6960, 120, 430, 615));
  Text1_ = text_box("Text1", QString(), Twips(3840, 360, 1815, 270));
  Command3_ = button("Command3", ":/icons/go.png", "go", "ファイルを作成します",
                     Twips(8880, 120, 430, 615));
  Dir1_ = new FolderTree(client);
  Dir1_->setObjectName("Dir1");
  Dir1_->setGeometry(Twips(0, 360, 3135, 2400));
  File1_ = new FileList(client);
  File1_->setObjectName("File1");
  File1_->setGeometry(Twips(0, 2760, 3135, 4050));
  Label1_ = label("Label1", "現在のファイル名リスト", Twips(3240, 6840, 1815, 255));
  Label2_ = label("Label2", "新ファイル名リスト", Twips(6360, 6840, 2055, 255));
  Label3_ = label("Label3", "連番開始番号", Twips(5880, 120, 1215, 255));
  Label4_ = label("Label4", "追加文字列", Twips(3840, 120, 1215, 255));
  Text2_ = text_box("Text2", "0", Twips(5880, 360, 735, 270));
  Text2_->setMaxLength(3);
  List1_ =
      list_box("List1", "移動はドラッグ削除は選択して右クリック", Twips(3240, 810, 3015, 6000));
  List2_ = list_box("List2", "左クリックでファイル名の編集", Twips(6360, 810, 3015, 6000));
  Label5_ = label("Label5", QString(), Twips(7560, 120, 1215, 615));
  static_cast<TextLabel*>(Label5_)->setLineWords(
      {"同ファイル名の", "テキストファイル", "も作成します"});
  Label6_ = label("Label6", "0", Twips(5160, 6840, 1095, 255), Qt::AlignRight);
  Label7_ = label("Label7", "0", Twips(0, 6840, 375, 255));
  Label7_->hide();
  Command4_ = button("Command4", ":/icons/desktop.png", QString(), "デスクトップ",
                     Twips(2160, 0, 375, 300));
  Command5_ = button("Command5", ":/icons/documents.png", QString(), "マイドキュメント",
                     Twips(2640, 0, 375, 300));
  Label8_ = label("Label8", "0", Twips(600, 6840, 495, 255), Qt::AlignRight);
  Label8_->hide();
}

// Each control's events to the handler of its name; F5 refreshes the folder.
void Form1::connectControls() {
  connect(Drive1_, &DriveBox::driveChanged, this, &Form1::Drive1_Change);
  connect(Dir1_, &FolderTree::pathChanged, this, &Form1::Dir1_Change);
  connect(Dir1_, &FolderTree::openFailed, this, &Form1::Dir1_OpenFailed);
  connect(Command1_, &QAbstractButton::clicked, this, &Form1::Command1_Click);
  connect(Command2_, &QAbstractButton::clicked, this, &Form1::Command2_Click);
  connect(Command3_, &QAbstractButton::clicked, this, &Form1::Command3_Click);
  connect(Command4_, &QAbstractButton::clicked, this, &Form1::Command4_Click);
  connect(Command5_, &QAbstractButton::clicked, this, &Form1::Command5_Click);
  // A change of selection, by mouse or keys, and a click on the entry already selected.
  connect(List1_, &QListWidget::itemSelectionChanged, this, &Form1::List1_Click);
  connect(List1_, &QListWidget::itemClicked, this, &Form1::List1_Click);
  connect(List1_, &QListWidget::itemDoubleClicked, this, &Form1::List1_DblClick);
  List1_->viewport()->installEventFilter(this);
  List1_->installEventFilter(this);  // the context-menu key
  // A click or Enter opens the edit-name dialog; the arrow keys only move the selection.
  connect(List2_, &QListWidget::itemClicked, this, &Form1::List2_Click);
  List2_->installEventFilter(this);

  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  refresh->setObjectName("Refresh");
  connect(refresh, &QShortcut::activated, this, &Form1::refreshFolder);
}

void Form1::buildMenu() {
  file_ren_ = menuBar()->addMenu("ファイル");
  file_ren_->setObjectName("file_ren");
  save_list_ = file_ren_->addAction("リストを保存");
  save_list_->setObjectName("save_list");
  sort_time_ = file_ren_->addAction("撮影日時順に並べる");
  sort_time_->setObjectName("sort_time");
  buildLightTableItem();
  file_ren_->addSeparator()->setObjectName("test");
  f_delet_ = file_ren_->addAction("ファイルの削除");
  f_delet_->setObjectName("f_delet");
  undo_run_ = file_ren_->addAction("元に戻す");
  undo_run_->setObjectName("undo_run");
  undo_run_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  undo_run_->setEnabled(false);
  file_ren_->addSeparator()->setObjectName("test1");
  op_set_ = file_ren_->addMenu("オプション");
  op_set_->setObjectName("op_set");
  on_pic_ = op_set_->addAction("画像を表示");
  on_pic_->setObjectName("on_pic");
  on_pic_->setCheckable(true);
  on_txt_ = op_set_->addAction("テキストファイルの作成");
  on_txt_->setObjectName("on_txt");
  on_txt_->setCheckable(true);
  on_pair_ = op_set_->addAction("同じ名前のファイルは同じ番号");
  on_pair_->setObjectName("on_pair");
  on_pair_->setCheckable(true);
  Ver_open_ = file_ren_->addAction("バージョン");
  Ver_open_->setObjectName("Ver_open");

  connect(save_list_, &QAction::triggered, this, &Form1::save_list_Click);
  connect(f_delet_, &QAction::triggered, this, &Form1::f_delet_Click);
  connect(undo_run_, &QAction::triggered, this, &Form1::undo_run_Click);
  connect(on_pic_, &QAction::triggered, this, &Form1::on_pic_Click);
  connect(on_txt_, &QAction::triggered, this, &Form1::on_txt_Click);
  connect(Ver_open_, &QAction::triggered, this, &Form1::Ver_open_Click);
  connect(sort_time_, &QAction::triggered, this, &Form1::sort_time_Click);
  connect(on_pair_, &QAction::triggered, this, &Form1::on_pair_Click);
}

void Form1::setTabOrder() {
  const QWidget* order[] = {Drive1_, Command1_, Command2_, Text1_, Command3_, Dir1_,
                            File1_,  Text2_,    List1_,    List2_, Command4_, Command5_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
  }
}

// Start-up: the folder tree at the root of the current drive, the preview option off, "go"
// hidden. The drive selector reads the other drives once the window has been painted.
void Form1::Form_Load() {
  const QString root = QDir::rootPath();
  Drive1_->setCurrentVolumeFirst(volumes_.volumeAt(root));
  Dir1_->openDrive(PathFromQt(root));  // the file list follows through Dir1_Change
  job_.pic_flag = 0;
  showGo(false);
}

QString Form1::curPositionText() const { return Label7_->text(); }
QString Form1::newPositionText() const { return Label8_->text(); }

void Form1::showCurNames() {
  const QSignalBlocker blocker(List1_);
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(job_.cur_names.size()));
  for (const std::string& name : job_.cur_names) texts.append(Text(name));
  const QScopedValueRollback<bool> alone(aligning_lists_, true);
  Refill(*List1_, texts);
  showSortTips();
  tellJobChanged();
}

void Form1::showNewNames() {
  // The list is shown at once; its marks follow when the plan for exactly these rows is ready,
  // worked out beside the window while it fills the list.
  if (job_.new_names.empty()) {
    new_name_plan_.drop();
  } else {
    new_name_plan_.start(job_, *files_,
                         [this](const ProblemMarks& marks) { MarkProblems(*List2_, marks); });
  }
  const QSignalBlocker blocker(List2_);
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(job_.new_names.size()));
  for (const std::string& name : job_.new_names) texts.append(Text(name));
  {
    const QScopedValueRollback<bool> alone(aligning_lists_, true);
    Refill(*List2_, texts);
  }
}

void Form1::showNewName(int index) {
  QListWidgetItem* item = List2_->item(index);
  if (item == nullptr || static_cast<std::size_t>(index) >= job_.new_names.size() ||
      List2_->count() != static_cast<int>(job_.new_names.size()))
    return showNewNames();
  item->setText(Text(job_.new_names[static_cast<std::size_t>(index)]));
  if (!new_name_plan_.edit(job_, index)) showNewNames();
}

void Form1::newNamesEmptied() {
  showNewNames();
  showGo(false);
}

QRect Form1::rowsOnScreen(int row) const {
  QRect rows;
  for (const QListWidget* list : {List1_, List2_}) {
    const QListWidgetItem* item = list->item(row);
    if (item == nullptr) continue;
    const QRect shown = list->visualItemRect(item) & list->viewport()->rect();
    if (shown.isEmpty()) continue;
    rows |= QRect(list->viewport()->mapToGlobal(shown.topLeft()), shown.size());
  }
  return rows;
}

QRect Form1::listsOnScreen() const {
  QRect lists;
  for (const QListWidget* list : {List1_, List2_})
    lists |= QRect(list->mapToGlobal(QPoint(0, 0)), list->size());
  return lists;
}

void Form1::closeEvent(QCloseEvent* event) {
  Form2::CloseIfOpen();
  Dialog::CloseIfOpen();
  Dialog1::CloseIfOpen();
  LightTable::CloseIfOpen();
  QMainWindow::closeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == List2_ && event->type() == QEvent::PaletteChange) RecolourMarks(*List2_);
  if (watched == List1_ && !busy_ && IsContextMenuKey(event)) {
    // The keyboard's way to the right press: the dialog for the selected entry.
    Dialog::OpenForSelection(*this, *List1_);
    return true;
  }
  if (watched == List2_ && IsEnterKey(event)) {
    List2_Click();
    return true;
  }
  if (watched == List1_->viewport() && !busy_) {
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      OnList1Press(*this, *List1_, mouse->button(), mouse->position().y());
      // A right press leaves the selection alone: the dialog acts on the entry selected before.
      return mouse->button() == Qt::RightButton;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      OnList1Release(*this, *List1_, mouse->position().y());
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Navigation ----------------------------------------------------------------------------

void Form1::Drive1_Change(const QString& root) {
  // A drive that cannot be read leaves the tree where it was; the selector keeps the drive chosen.
  if (!Dir1_->openDrive(PathFromQt(root))) prompt_->notice("ドライブが読み込めません");
}

void Form1::Dir1_Change() {
  repairLastRun();
  File1_->setFolder(Dir1_->folder());
  refreshUndo();
  followJobFolder();
  tellJobChanged();
}

void Form1::repairLastRun() {
  const std::filesystem::path folder = Dir1_->folder();
  if (busy_ || folder.empty()) return;
  const pelmo::LastRunState last = pelmo::LookAtLastRun(folder);
  // A run that another Pelmo is doing there is no interrupted one: nothing is offered while it
  // works.
  if (last.busy) return lookAgainWhileBusy();
  if (!last.repair_due) return;
  const Busy busy(busy_);
  // The folder is about to change, through the layer that the plan of the marks reads.
  new_name_plan_.drop();
  new_name_plan_.waitIdle();
  pelmo::Repair repair;
  {
    const BusyPointer pointer(this);
    repair = pelmo::RepairInterruptedRun(folder);
    Dir1_->refresh();  // a temporary folder the repair removed goes from the tree
  }
  if (KeptOut(repair.outcome)) return lookAgainWhileBusy();  // another came first
  const QString details = Details(last.problems, repair.outcome);
  switch (repair.way) {
    case pelmo::RepairWay::kBackToOldNames:
      prompt_->notice("前回の名前の変更が途中で終わっていたので、元に戻しました", details);
      break;
    case pelmo::RepairWay::kOnToNewNames:
    case pelmo::RepairWay::kCopiesCompleted:
      prompt_->notice("前回の名前の変更が途中で終わっていたので、最後まで行いました", details);
      break;
    case pelmo::RepairWay::kNone:
      if (!details.isEmpty())
        prompt_->notice("前回の名前の変更が途中で終わっていましたが、直せませんでした", details);
      break;
  }
}

void Form1::refreshUndo() {
  const std::filesystem::path folder = Dir1_->folder();
  const pelmo::LastRunState last =
      folder.empty() ? pelmo::LastRunState{} : pelmo::LookAtLastRun(folder);
  undo_run_->setEnabled(last.can_undo);
  if (last.busy) lookAgainWhileBusy();
}

void Form1::lookAgainWhileBusy() {
  if (!busy_folder_timer_.isActive()) busy_folder_timer_.start();
}

void Form1::Dir1_OpenFailed() {
  prompt_->notice("ドライブが読み込めません");
  Dir1_->refresh();
}

void Form1::Command4_Click() {
  if (busy_) return;
  openShortcut(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

void Form1::Command5_Click() {
  if (busy_) return;
  openShortcut(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void Form1::openShortcut(const QString& folder) {
  if (!folder.isEmpty() && Dir1_->setPath(folder)) return;
  prompt_->notice("ドライブが読み込めません", FolderProblem(folder));
}

// F5: the file list and the folder tree read the folder again.
void Form1::refreshFolder() {
  if (busy_) return;
  File1_->refresh();
  Dir1_->refresh();
  refreshUndo();
}

// ---- Commands ------------------------------------------------------------------------------

// "Get": the selected files, in the file list's order, become the current names.
void Form1::Command1_Click() {
  if (busy_) return;
  const Busy busy(busy_);
  pelmo::TakeSelection(job_, File1_->names(), File1_->selectedFlags());
  job_.work_dir = File1_->folder();  // the lists belong to the folder of the names
  sort_tips_.clear();
  showCurNames();
  showNewNames();
  showListsFromTop();
  showGo(false);
  Label6_->setText("0/" + NumberText(static_cast<long long>(job_.cur_names.size())));
  Label7_->setText("0");
  if (job_.cur_names.empty()) prompt_->notice("ファイルを選択してね！");
}

// "Ren": builds the new names from the prefix and the start number.
void Form1::Command2_Click() {
  if (busy_) return;
  const Busy busy(busy_);
  const bool built =
      pelmo::BuildNewNames(job_, Text1_->text().toStdString(), Text2_->text().toStdString());
  showNewNames();
  showListsFromTop();
  if (built) {
    showGo(true);
  } else {
    prompt_->notice("ファイルを選択してね！");
  }
}

// "go": the renaming run, with the companion files when that option is on. A run that copies
// file data for more than a moment shows its progress in a modal dialog. A run that could
// rename nothing is not started: it would only ask a pointless question.
void Form1::Command3_Click() {
  if (busy_ || !showsJobFolder()) return;
  const Busy busy(busy_);
  // The folder is about to change, through the layer that the plan of the marks reads.
  new_name_plan_.drop();
  new_name_plan_.waitIdle();
  const std::vector<pelmo::PlannedEntry> plan = pelmo::PlanRenaming(job_, true, *files_);
  if (std::none_of(plan.begin(), plan.end(), WouldBeRenamed)) {
    MarkProblems(*List2_, plan);
    prompt_->notice("いくつかのファイルは作成出来ませんでした", ProblemLines(plan));
    return;
  }
  std::uint64_t copies = 0;
  bool room = true;
  const QString question = runQuestionText(plan, copies, room);
  pelmo::Outcome outcome;
  bool cancelled_without_room = false;
  {
    const BusyPointer pointer(this);
    // Without room for Cancel's copies the question comes first, and Cancel changes nothing.
    if (!room && !prompt_->confirm("古いファイルを削除します", question)) {
      cancelled_without_room = true;
    } else {
      RunProgressShow progress(this);
      const auto delete_old = [&] {
        if (!room) return true;
        progress.pause();
        const bool answer = prompt_->confirm("古いファイルを削除します", question);
        progress.resume();
        // Cancel copies every renamed file: the progress counts their bytes.
        if (!answer) progress.expectCopies(copies);
        return answer;
      };
      // The run starts from the file list's listing, where the folder has not changed since.
      outcome = pelmo::RunRenaming(
          job_, delete_old, *files_, [&](const pelmo::RunProgress& step) { progress.report(step); },
          File1_->takeListing());
      File1_->refresh();
      Dir1_->refresh();  // a temporary folder that had to stay is shown
    }
  }
  if (cancelled_without_room) {
    prompt_->notice("コピーを作る空き容量がないので、何も変えていません");
    showNewNames();  // the marks, for the folder as it is
    return;
  }
  // Kept out by another command: nothing has changed, and "go" stays for another try.
  if (KeptOut(outcome)) {
    prompt_->notice(kFolderBusy);
    showNewNames();
    return refreshUndo();
  }
  // The message first, beside the names it is about; then the lists as the run left them.
  if (outcome.failed) prompt_->notice("いくつかのファイルは作成出来ませんでした", Details(outcome));
  showCurNames();
  showNewNames();
  showGo(false);
  refreshUndo();
  selectInFileList(NamesGiven(plan, outcome));
}

// The position of the selected current name, and the count.
void Form1::List1_Click() {
  Dialog::CloseIfOpen();
  const int count = List1_->count();
  const QList<QListWidgetItem*> selected = List1_->selectedItems();
  if (selected.isEmpty()) return;
  const int position = List1_->row(selected.front()) + 1;
  Label6_->setText(NumberText(position) + "/" + NumberText(count));
  Label7_->setText(NumberText(position));
}

// The preview of the selected current name when that option is on, and its position.
void Form1::List1_DblClick() {
  if (busy_) return;
  const QList<QListWidgetItem*> selected = List1_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = List1_->row(selected.front());
  if (job_.pic_flag == 1 && row < static_cast<int>(job_.cur_names.size())) {
    const std::string& name = job_.cur_names[row];
    const QString path = PathToQt(pelmo::PathInDir(job_.work_dir, name));
    if (!Form2::Open(this)->ShowFile(Text(name), path)) {
      prompt_->notice("このファイルフォーマットはサポートしていません");
      return;
    }
  }
  Label6_->setText(NumberText(row + 1));
}

// The edit-name dialog for the selected new name, whose position Label8 carries to it.
void Form1::List2_Click() {
  if (busy_) return;
  const QList<QListWidgetItem*> selected = List2_->selectedItems();
  if (selected.isEmpty()) return;
  Label8_->setText(NumberText(List2_->row(selected.front()) + 1));
  Dialog1::OpenForClickedEntry(*this);
}

// ---- Menu ----------------------------------------------------------------------------------

void Form1::save_list_Click() {
  if (busy_) return;
  const Busy busy(busy_);
  const QString path =
      prompt_->saveFileNameIn(PathToQt(Dir1_->folder()), "txt", "テキスト ファイル (*.txt)");
  if (path.isEmpty()) return;
  const pelmo::Outcome outcome = pelmo::SaveNameList(job_, PathFromQt(path));
  if (outcome.failed) prompt_->notice("リストを保存出来ませんでした", Details(outcome));
}

// Deletes the listed files into the desktop's trash, or for good where the folder's volume has
// no trash, which the question then says.
void Form1::f_delet_Click() {
  if (busy_) return;
  const Busy busy(busy_);
  // The files are those of the lists' folder, also while the tree shows another one.
  if (job_.cur_names.empty()) job_.work_dir = Dir1_->folder();
  // The folder is about to change, through the layer that the plan of the marks reads.
  new_name_plan_.drop();
  new_name_plan_.waitIdle();
  const QString folder = PathToQt(job_.work_dir);
  const bool to_trash = !job_.work_dir.empty() && FolderHasTrash(folder);
  QStringList informative;
  if (!showsJobFolder())
    informative.append("フォルダ「" + QDir::toNativeSeparators(folder) + "」のファイルです");
  if (!to_trash)
    informative.append("このフォルダにはごみ箱がないので、ファイルは完全に削除されます");
  const bool confirmed = prompt_->confirm("現在のファイルを削除します", informative.join('\n'));
  pelmo::Outcome outcome;
  if (confirmed) {
    const BusyPointer pointer(this);
    if (to_trash) MakeTrashFor(folder);
    TrashFiles trash(*files_);
    outcome = pelmo::DeleteListedFiles(job_, true, to_trash ? trash : *files_);
    File1_->refresh();
  } else {
    outcome = pelmo::DeleteListedFiles(job_, false, *files_);
  }
  showCurNames();
  showNewNames();
  if (KeptOut(outcome)) {
    prompt_->notice(kFolderBusy);  // nothing is removed, and the lists stay for another try
  } else if (outcome.failed) {
    prompt_->notice("いくつかのファイルは削除出来ませんでした", Details(outcome));
  }
}

// Takes the shown folder's last finished run back, after the user's OK.
void Form1::undo_run_Click() {
  if (busy_) return;
  const std::filesystem::path folder = Dir1_->folder();
  const pelmo::LastRunState last =
      folder.empty() ? pelmo::LastRunState{} : pelmo::LookAtLastRun(folder);
  if (last.busy) prompt_->notice(kFolderBusy);
  if (!last.can_undo) return refreshUndo();
  const Busy busy(busy_);
  if (!prompt_->confirm("前回の名前の変更を元に戻します")) return;
  // The folder is about to change, through the layer that the plan of the marks reads.
  new_name_plan_.drop();
  new_name_plan_.waitIdle();
  pelmo::Outcome outcome;
  std::vector<pelmo::PlannedEntry> plan;
  {
    const BusyPointer pointer(this);
    plan = pelmo::PlanUndo(folder);
    outcome = pelmo::UndoLastRun(folder);
    File1_->refresh();
    Dir1_->refresh();
  }
  if (KeptOut(outcome)) {
    prompt_->notice(kFolderBusy);
  } else if (outcome.failed) {
    prompt_->notice("いくつかのファイルは元に戻せませんでした", Details(outcome));
  }
  showNewNames();
  refreshUndo();
  selectInFileList(NamesGivenBack(plan, outcome, File1_->names()));
}

void Form1::on_pic_Click() {
  if (busy_) {
    on_pic_->setChecked(job_.pic_flag == 1);
    return;
  }
  const Busy busy(busy_);
  // The menu has already flipped the check mark.
  if (on_pic_->isChecked()) {
    prompt_->notice("bmp jpg ファイルのイメージを表示します(リストボックスをダブルクリック)");
    job_.pic_flag = 1;
  } else {
    job_.pic_flag = 0;
  }
}

void Form1::on_txt_Click() {
  if (busy_) {
    on_txt_->setChecked(job_.txt_flag == 1);
    return;
  }
  if (job_.txt_flag == 1) {
    Label5_->setText(QString());
    job_.txt_flag = 0;
  } else {
    job_.txt_flag = 1;
    Label5_->setText("同ファイル名のテキストファイルも作成します");
  }
  on_txt_->setChecked(job_.txt_flag == 1);
  if (!job_.new_names.empty()) showNewNames();  // the companions' marks come or go
}

// The version window, modeless; the one window again when it is open.
void Form1::Ver_open_Click() {
  if (!busy_) frmAbout::Open();
}

// Orders the current names by shooting time, a pair as one when that option is on. As after
// every reorder, the new names go and "go" is hidden until "Ren" builds them again. Reading a
// long list shows the busy pointer, and its progress once it takes more than half a second.
void Form1::sort_time_Click() {
  if (busy_) return;
  const Busy busy(busy_);
  if (job_.cur_names.empty()) {
    prompt_->notice("ファイルを選択してね！");
    return;
  }
  // The move/delete dialog names an entry by its position, which the new order gives another.
  Dialog::CloseIfOpen();
  std::vector<pelmo::ShootingTime> times;
  {
    const BusyPointer pointer(this);
    RunProgressShow progress(this, "撮影日時を読み込んでいます");
    times = pelmo::SortByShootingTime(
        job_,
        [&](std::size_t done, std::size_t total) {
          progress.report({done, total, false});
        },
        read_time_);
  }
  showCurNames();
  showNewNames();
  showGo(false);
  Label6_->setText("0/" + NumberText(static_cast<long long>(job_.cur_names.size())));
  Label7_->setText("0");
  tellSortTimes(times);
}

// Pairs keep one number: the next "Ren" gives the files of one shot one number.
void Form1::on_pair_Click() {
  if (busy_) {
    on_pair_->setChecked(job_.pair_flag == 1);
    return;
  }
  // The menu has already flipped the check mark.
  job_.pair_flag = on_pair_->isChecked() ? 1 : 0;
  tellJobChanged();
}

// ---- The light table -----------------------------------------------------------------------

void Form1::buildLightTableItem() {
  light_table_ = file_ren_->addAction("サムネイルで並べる");
  light_table_->setObjectName("light_table");
  light_table_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  light_table_->setEnabled(false);
  connect(light_table_, &QAction::triggered, this, &Form1::light_table_Click);
}

void Form1::tellJobChanged() {
  if (light_table_ != nullptr) light_table_->setEnabled(!job_.cur_names.empty());
  emit jobChanged();
}

// The current names as pictures, to be put in order by dragging; the one window again when
// it is open.
void Form1::light_table_Click() {
  if (busy_ || job_.cur_names.empty()) return;
  job_.work_dir = Dir1_->folder();
  LightTable* table = LightTable::Open(
      *this, this, thumbnail_folder_.isEmpty() ? DefaultThumbnailFolder() : thumbnail_folder_);
  connect(this, &Form1::jobChanged, table, &LightTable::jobChanged, Qt::UniqueConnection);
}

// ---- What the window tells beside the commands --------------------------------------------

void Form1::setAccessibleTexts() {
  // Each control by the text a sighted user reads for it: its title, its caption or its tip.
  // A drop-down list is named by the entry it shows: the drive selector says what it is in
  // its description.
  Drive1_->setAccessibleDescription("ドライブ");
  const std::pair<QWidget*, const char*> names[] = {
      {Dir1_, "フォルダ"},
      {File1_, "フォルダのファイル"},
      {List1_, "現在のファイル名リスト"},
      {List2_, "新ファイル名リスト"},
      {Text1_, "追加文字列"},
      {Text2_, "連番開始番号"},
      {Command1_, "Get"},
      {Command2_, "Ren"},
      {Command3_, "go"},
      {Command4_, "デスクトップ"},
      {Command5_, "マイドキュメント"},
  };
  for (const auto& [control, name] : names) control->setAccessibleName(QString::fromUtf8(name));
  // The labels are read by their texts; the counter, which shows only numbers, says what they
  // count.
  Label6_->setAccessibleDescription("現在のファイル名リストの位置と件数");
  // The tips say what a control does.
  for (QWidget* control :
       std::initializer_list<QWidget*>{List1_, List2_, Command1_, Command2_, Command3_})
    control->setAccessibleDescription(control->toolTip());
}

void Form1::linkListScrolling() {
  QScrollBar* one = List1_->verticalScrollBar();
  QScrollBar* two = List2_->verticalScrollBar();
  // Either bar, or the wheel over either list, moves both; the one that follows does not lead
  // back (where a list cannot go as far, it stops at its end).
  const auto follow = [this](QScrollBar* by) {
    return [this, by](int value) {
      if (aligning_lists_) return;
      const QScopedValueRollback<bool> aligning(aligning_lists_, true);
      by->setValue(value);
    };
  };
  connect(one, &QScrollBar::valueChanged, this, follow(two));
  connect(two, &QScrollBar::valueChanged, this, follow(one));
  // A list that gets its rows takes the other's place.
  connect(two, &QScrollBar::rangeChanged, this, [this, one, two] {
    if (aligning_lists_) return;
    const QScopedValueRollback<bool> aligning(aligning_lists_, true);
    two->setValue(one->value());
  });
}

void Form1::showListsFromTop() {
  const QScopedValueRollback<bool> aligning(aligning_lists_, true);
  List1_->scrollToTop();
  List2_->scrollToTop();
}

bool Form1::showsJobFolder() const {
  return job_.cur_names.empty() || Dir1_->folder() == job_.work_dir;
}

void Form1::showGo(bool ready) {
  go_ready_ = ready;
  Command3_->setVisible(go_ready_ && showsJobFolder());
}

void Form1::followJobFolder() {
  if (job_.cur_names.empty()) job_.work_dir = Dir1_->folder();
  const bool home = showsJobFolder();
  Command3_->setVisible(go_ready_ && home);
  // Back in the job's folder, the marks for the folder as it is now.
  if (home && go_ready_ && !busy_) showNewNames();
}

QString Form1::runQuestionText(const std::vector<pelmo::PlannedEntry>& plan, std::uint64_t& copies,
                               bool& room) {
  QStringList lines;
  lines.append("フォルダ「" + QDir::toNativeSeparators(PathToQt(job_.work_dir)) + "」");
  lines.append(RunSummary(plan));
  copies = pelmo::CancelCopyBytes(job_, *files_);
  const std::optional<std::uint64_t> free =
      free_space_ ? free_space_(job_.work_dir) : SystemFreeSpace(job_.work_dir);
  room = !free || copies <= *free;
  if (room) {
    lines.append("キャンセルすると古いファイルを残して、新しい名前のコピーを作ります（合計 " +
                 SizeText(copies) + "）");
  } else {
    lines.append(
        "キャンセルすると古いファイルを残して、新しい名前のコピーを作る空き容量がありません");
  }
  return lines.join('\n');
}

void Form1::selectInFileList(const std::vector<std::string>& names) {
  const std::set<std::string> wanted(names.begin(), names.end());
  const std::vector<std::string>& shown = File1_->names();
  // One selection of whole runs of rows: a run of thousands of files selects at once.
  QItemSelection selection;
  int first = -1;
  for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
    if (wanted.count(shown[static_cast<std::size_t>(row)]) == 0) continue;
    int last = row;
    while (last + 1 < static_cast<int>(shown.size()) &&
           wanted.count(shown[static_cast<std::size_t>(last + 1)]) != 0)
      ++last;
    selection.select(File1_->model()->index(row, 0), File1_->model()->index(last, 0));
    if (first < 0) first = row;
    row = last;
  }
  File1_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (first < 0) return;
  QListWidgetItem* item = File1_->item(first);
  File1_->selectionModel()->setCurrentIndex(File1_->model()->index(first, 0),
                                            QItemSelectionModel::NoUpdate);
  File1_->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void Form1::tellSortTimes(const std::vector<pelmo::ShootingTime>& times) {
  sort_tips_.clear();
  int by_modification = 0;
  for (std::size_t i = 0; i < times.size() && i < job_.cur_names.size(); ++i) {
    const pelmo::ShootingTime& time = times[i];
    const QString name = Text(job_.cur_names[i]);
    if (time.source == pelmo::TimeSource::kModified) {
      ++by_modification;
      sort_tips_.insert(name, "撮影日時がないので、更新日時 " + Text(time.text) + " で並べました");
    } else if (time.source == pelmo::TimeSource::kUnknown) {
      sort_tips_.insert(name, "日時がわからないので、最後に並べました");
    }
  }
  showSortTips();
  if (by_modification > 0) {
    prompt_->notice(
        QString("撮影日時のないファイル %1 件は更新日時で並べました").arg(by_modification));
  }
}

void Form1::showSortTips() {
  if (sort_tips_.isEmpty()) return;
  for (int row = 0; row < List1_->count() && row < static_cast<int>(job_.cur_names.size()); ++row) {
    QListWidgetItem* item = List1_->item(row);
    const auto tip = sort_tips_.constFind(Text(job_.cur_names[static_cast<std::size_t>(row)]));
    if (tip == sort_tips_.cend()) continue;
    item->setToolTip(*tip);
    item->setData(Qt::AccessibleDescriptionRole, *tip);
  }
}
