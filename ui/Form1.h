// The main window: the folder browser, the current-name and new-name lists, the commands of a
// renaming job and the menu. It owns the one job for as long as it is open.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <QTimer>
#include <memory>
#include <optional>

#include "JobHost.h"
#include "PlanMarks.h"
#include "Prompt.h"
#include "engine.h"
#include "shooting_time.h"

class DriveBox;
class FileList;
class FolderTree;
class PictureButton;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class VolumeSource;
namespace pelmo {
class FileLayer;
}

class Form1 : public QMainWindow, public JobHost {
  Q_OBJECT

 public:
  // Uses real message boxes, the real save dialog and the system's mount table.
  explicit Form1(QWidget* parent = nullptr);
  // Asks and tells through prompt (real message boxes when null) and offers the drives of
  // volumes; both must outlive the window.
  Form1(Prompt* prompt, VolumeSource& volumes, QWidget* parent = nullptr);
  ~Form1() override;

  // JobHost
  pelmo::RenameJob& job() override { return job_; }
  QString curPositionText() const override;
  QString newPositionText() const override;
  void showCurNames() override;
  // Also marks the new names that the run would refuse or leave waiting (PlanMarks.h), as
  // soon as the run's dry run, worked out beside the window, is ready.
  void showNewNames() override;
  // Shows the edited new name again and marks the rows the edit changes, checking again only
  // what that one name touches.
  void showNewName(int index) override;
  const QWidget* mainWindow() const override { return this; }
  void newNamesEmptied() override;
  QRect rowsOnScreen(int row) const override;
  QRect listsOnScreen() const override;

  // Where the window's questions and notices go; the small windows use it too.
  Prompt& prompt() { return *prompt_; }

  // Does the file work of "go" and of deleting the listed files through files, which must
  // outlive the window, in place of the system's own operations. For tests.
  void setFileLayer(pelmo::FileLayer& files) {
    new_name_plan_.drop();
    new_name_plan_.waitIdle();
    files_ = &files;
  }
  // Reads the shooting times for "撮影日時順に並べる" through read, in place of the files' own
  // metadata. For tests.
  void setTimeReader(pelmo::TimeReaderFn read) { read_time_ = std::move(read); }
  // The free space, in bytes, of the volume that holds a folder; nothing where it cannot be
  // told.
  using FreeSpaceFn = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
  // Asks free for the free space that the copies of a run answered Cancel need, in place of the
  // system. For tests.
  void setFreeSpaceReader(FreeSpaceFn free) { free_space_ = std::move(free); }
  // Keeps the light table's thumbnails in folder in place of the desktop's shared ones. For
  // tests.
  void setThumbnailFolder(const QString& folder) { thumbnail_folder_ = folder; }
  // True while a command runs; every command that arrives meanwhile does nothing.
  bool busy() const override { return busy_; }
  // True while the marks of List2 are still being worked out.
  bool markingNewNames() const { return new_name_plan_.pending(); }

 signals:
  // The current names were shown anew, the folder changed or the pairs option was switched:
  // the light table follows.
  void jobChanged();

 protected:
  // Closes the preview Form2, the dialogs Dialog and Dialog1 and the light table; the version
  // window stays.
  void closeEvent(QCloseEvent* event) override;
  // Forwards List1's button presses and releases to the drag reordering; the context-menu key
  // on List1 opens the move/delete dialog, Enter on List2 the edit-name dialog; gives List2's
  // marks the warning colour of a new palette.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void Drive1_Change(const QString& root);
  void Dir1_Change();
  void Dir1_OpenFailed();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();
  void Command5_Click();
  void List1_Click();
  void List1_DblClick();
  void List2_Click();
  void save_list_Click();
  void f_delet_Click();
  void undo_run_Click();
  void on_pic_Click();
  void on_txt_Click();
  void Ver_open_Click();
  void sort_time_Click();
  void on_pair_Click();
  void light_table_Click();
  void refreshFolder();

 private:
  void buildControls();
  void connectControls();
  void buildMenu();
  // "サムネイルで並べる" (Ctrl+T), at the menu's current end.
  void buildLightTableItem();
  // The light table's item is enabled while List1 holds names; the light table is told.
  void tellJobChanged();
  void setTabOrder();
  void Form_Load();
  // Points the folder tree at a shortcut folder, or says that it cannot be read.
  void openShortcut(const QString& folder);
  // Finishes or takes back the shown folder's last run where it was interrupted, and says so.
  void repairLastRun();
  // "元に戻す" is enabled while the shown folder's last finished run can be taken back.
  void refreshUndo();
  // While another command (another Pelmo) changes the shown folder, its journal is looked at
  // again every moment, so that a repair that is due is offered once the folder is free.
  void lookAgainWhileBusy();

  // Every control's accessible name, from the text a sighted user reads for it.
  void setAccessibleTexts();
  // List1 and List2 scroll as one, row for row.
  void linkListScrolling();
  // Both lists show their first rows.
  void showListsFromTop();
  // Whether the folder tree shows the folder the lists belong to (the one "Get" took them
  // from); always for an empty job.
  bool showsJobFolder() const;
  // "go" is ready once "Ren" has built the new names: shown while the tree shows the job's
  // folder, hidden elsewhere.
  void showGo(bool ready);
  // After the tree changed folder: an empty job follows it; otherwise "go" shows only in the
  // job's folder, where the marks are worked out again.
  void followJobFolder();
  // The text under the run's question: the folder, the counts, and what Cancel does, with the
  // size of its copies (copies, in bytes); room tells whether the volume has the space.
  QString runQuestionText(const std::vector<pelmo::PlannedEntry>& plan, std::uint64_t& copies,
                          bool& room);
  // Selects exactly these files of the file list and scrolls to the first.
  void selectInFileList(const std::vector<std::string>& names);
  // Says which rows "撮影日時順に並べる" placed by another time than a shooting time.
  void tellSortTimes(const std::vector<pelmo::ShootingTime>& times);
  // Gives List1's rows the tips of tellSortTimes.
  void showSortTips();

  // Marks the window busy for as long as it lives.
  class Busy {
   public:
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    bool& flag_;
  };

  std::unique_ptr<Prompt> own_prompt_;
  Prompt* prompt_;
  VolumeSource& volumes_;
  pelmo::RenameJob job_;
  pelmo::FileLayer* files_;
  // A command is running. The run and the deletion handle events while they work (their
  // question, the progress dialog), and no command may start inside another.
  bool busy_ = false;
  // The dry run behind the marks of List2.
  BackgroundPlan new_name_plan_;
  // Runs out while the shown folder is kept by another command: its journal is looked at again.
  QTimer busy_folder_timer_;

  DriveBox* Drive1_ = nullptr;
  FolderTree* Dir1_ = nullptr;
  FileList* File1_ = nullptr;
  QListWidget* List1_ = nullptr;
  QListWidget* List2_ = nullptr;
  QLineEdit* Text1_ = nullptr;
  QLineEdit* Text2_ = nullptr;
  PictureButton* Command1_ = nullptr;
  PictureButton* Command2_ = nullptr;
  PictureButton* Command3_ = nullptr;
  PictureButton* Command4_ = nullptr;
  PictureButton* Command5_ = nullptr;
  QLabel* Label1_ = nullptr;
  QLabel* Label2_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* Label4_ = nullptr;
  QLabel* Label5_ = nullptr;
  QLabel* Label6_ = nullptr;
  QLabel* Label7_ = nullptr;
  QLabel* Label8_ = nullptr;
  QMenu* file_ren_ = nullptr;
  QMenu* op_set_ = nullptr;
  QAction* save_list_ = nullptr;
  QAction* f_delet_ = nullptr;
  QAction* undo_run_ = nullptr;
  QAction* on_pic_ = nullptr;
  QAction* on_txt_ = nullptr;
  QAction* Ver_open_ = nullptr;
  QAction* sort_time_ = nullptr;
  QAction* on_pair_ = nullptr;
  QAction* light_table_ = nullptr;
  pelmo::TimeReaderFn read_time_;  // empty: the files' own metadata
  FreeSpaceFn free_space_;         // empty: the system's
  bool go_ready_ = false;          // "Ren" built the names "go" would give
  bool aligning_lists_ = false;    // one list follows the other's scrolling
  // What placed each current name in the last "撮影日時順に並べる", where that was no shooting
  // time; by name.
  QHash<QString, QString> sort_tips_;
  QString thumbnail_folder_;       // empty: the desktop's shared thumbnails
};
