// A small card image, exFAT or FAT32, made with the system's mkfs and mounted through FUSE
// (exfat-fuse, fusefat) in a folder of the test's own; unmounted again when it goes, whether
// the test passed or not. As root, exfat-fuse wants a block device: the image is attached to
// a loop device first. A user who is not root mounts through `sudo -n` when the runner script
// says so (PELMO_CARD_MOUNT=sudo): the drivers then run as root, and the files are the user's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pelmo::testing {

enum class CardKind { kExfat, kFat };

inline const char* CardName(CardKind kind) { return kind == CardKind::kExfat ? "exFAT" : "FAT"; }

// Starts a program with its output going to log (appended); returns its process id, or -1.
inline pid_t StartProgram(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a program to its end; true when it exited with 0. Its output is appended to log.
inline bool RunProgram(const std::vector<std::string>& args, const std::filesystem::path& log) {
  const pid_t pid = StartProgram(args, log);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The last line of a text file that holds anything but blanks, leaving out the version banner
// that exfat-fuse prints after its error ("FUSE exfat 1.3.0").
inline std::string LastLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::string last;
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos && !line.starts_with("FUSE exfat "))
      last = line;
  return last;
}

// True when the cards are mounted through `sudo -n`, as run_card_test.sh decides.
inline bool MountsThroughSudo() {
  const char* how = std::getenv("PELMO_CARD_MOUNT");
  return how != nullptr && std::string(how) == "sudo";
}

// The command as the one who mounts runs it: through `sudo -n` where the cards are mounted so.
inline std::vector<std::string> AsMounter(std::vector<std::string> args) {
  if (MountsThroughSudo()) args.insert(args.begin(), {"sudo", "-n"});
  return args;
}

class Card {
 public:
  // Makes an image of megabytes MB in dir (which must exist) and mounts it at dir/card; 34 MB
  // is about the smallest true FAT32 with clusters of one sector.
  Card(CardKind kind, const std::filesystem::path& dir, int megabytes = 34)
      : kind_(kind), image_(dir / "card.img"), mount_(dir / "card"), log_(dir / "card.log") {
    std::filesystem::create_directory(mount_);
    { std::ofstream(image_, std::ios::binary).close(); }
    std::filesystem::resize_file(image_, static_cast<std::uintmax_t>(megabytes) << 20);
    const bool made =
        kind == CardKind::kExfat
            ? RunProgram({"mkfs.exfat", image_.string()}, log_)
            : RunProgram({"mkfs.fat", "-F", "32", "-S", "512", "-s", "1", image_.string()}, log_);
    if (!made) {
      error_ = std::string("mkfs for ") + CardName(kind) + " failed: " + LastLine(log_);
      return;
    }
    Mount();
  }

  ~Card() { Unmount(); }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  CardKind kind() const { return kind_; }
  const std::filesystem::path& root() const { return mount_; }
  const std::filesystem::path& image() const { return image_; }

  // As a card taken out and put back: unmounted, then mounted again at point (a folder that
  // need not exist yet), by a driver of its own; true when it is mounted there.
  bool Remount(const std::filesystem::path& point) {
    if (!Unmount()) error_ = "the card could not be unmounted";
    if (!ok()) return false;
    std::filesystem::create_directories(point);
    mount_ = point;
    Mount();
    return ok();
  }

  // Unmounts, waits for the driver to end and frees the loop device; true when all went well.
  bool Unmount() {
    bool ok = true;
    if (mounted_) {
      ok = RunProgram(AsMounter({"fusermount", "-u", mount_.string()}), log_) ||
           RunProgram(AsMounter({"umount", "-l", mount_.string()}), log_);
      mounted_ = false;
    }
    if (daemon_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (::waitpid(daemon_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          // The driver this card started, and no other; sudo hands the signal on to it.
          ::kill(daemon_, MountsThroughSudo() ? SIGTERM : SIGKILL);
          ::waitpid(daemon_, &status, 0);
          ok = false;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      daemon_ = -1;
    }
    if (!loop_.empty()) {
      ok = RunProgram(AsMounter({"losetup", "-d", loop_}), log_) && ok;
      loop_.clear();
    }
    return ok;
  }

  // Checks the unmounted image with the file system's own checker, changing nothing.
  bool Check(std::string& report) const {
    const std::filesystem::path log = image_.parent_path() / "fsck.log";
    std::filesystem::remove(log);
    const bool clean = kind_ == CardKind::kExfat
                           ? RunProgram({"fsck.exfat", "-n", image_.string()}, log)
                           : RunProgram({"fsck.fat", "-n", image_.string()}, log);
    std::ifstream in(log);
    report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return clean;
  }

 private:
  static constexpr long kFuseMagic = 0x65735546;

  // Attaches the image (to a loop device where the driver wants one) and mounts it at mount_.
  void Mount() {
    const std::filesystem::path dir = image_.parent_path();
    std::string device = image_.string();
    const bool as_root = ::geteuid() == 0 || MountsThroughSudo();
    if (kind_ == CardKind::kExfat && as_root) {
      const std::filesystem::path loop_file = dir / "loop.txt";
      const std::string sudo = MountsThroughSudo() ? "sudo -n " : "";
      if (!RunProgram({"sh", "-c", sudo + "losetup -f --show \"$0\" > \"$1\"", image_.string(),
                       loop_file.string()},
                      log_)) {
        error_ = "losetup failed: " + LastLine(log_);
        return;
      }
      loop_ = LastLine(loop_file);
      device = loop_;
    }
    // In the foreground, so that the unmount can wait for the driver to have written
    // everything; exfat-fuse knows no other way to stay there than its debug output. Drivers
    // started through sudo let the user in, and exfat-fuse gives the user the files.
    std::vector<std::string> driver;
    if (kind_ == CardKind::kExfat) {
      driver = {"mount.exfat-fuse", "-d"};
      if (MountsThroughSudo()) {
        driver.insert(driver.end(), {"-o", "allow_other,uid=" + std::to_string(::getuid()) +
                                               ",gid=" + std::to_string(::getgid())});
      }
    } else {
      driver = {"fusefat", "-f", "-o", MountsThroughSudo() ? "rw+,allow_other" : "rw+"};
    }
    driver.insert(driver.end(), {device, mount_.string()});
    daemon_ = StartProgram(AsMounter(std::move(driver)), log_);
    if (daemon_ < 0) {
      error_ = std::string("cannot start the ") + CardName(kind_) + " driver";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      struct statfs info {};
      if (::statfs(mount_.c_str(), &info) == 0 && info.f_type == kFuseMagic) break;
      int status = 0;
      if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
        daemon_ = -1;
        error_ = std::string(CardName(kind_)) + " mount failed: " + LastLine(log_);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = std::string(CardName(kind_)) + " mount did not appear in time";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mounted_ = true;
  }

  CardKind kind_;
  std::filesystem::path image_;
  std::filesystem::path mount_;
  std::filesystem::path log_;
  std::string loop_;
  std::string error_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
};

}  // namespace pelmo::testing
