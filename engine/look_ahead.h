// The looks at old files that the renaming run needs before it renames them in place, taken by
// other threads ahead of the moves where the file layer allows it. Each look is taken once, by
// whichever thread comes to it first; the run uses that very look.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_layer.h"
#include "renaming_plan.h"

namespace pelmo::detail {

// What a look at an old file found: whether it is still the file the plan saw, and whether it
// may go.
struct Look {
  std::error_code error;
  bool same = false;
  bool read_only = false;
};

// How many threads share looks at files of one folder: one for every 256 looks (fewer are not
// worth a thread), at most four (more shortened nothing), and no more than the machine's cores.
std::size_t LookThreads(std::size_t looks);

// The looks for the entries that were not looked at yet, in the order the run asks for them.
// Where the layer allows it, other threads take them ahead of the moves, so that they cost no
// time of their own; where the run catches up with them (the moves and the looks wait on the
// same folder's locks), the run takes the look itself rather than wait, and the threads go on
// further ahead. A large job gets up to four such threads, each taking every fourth look: one
// thread's looks stay beside the moves for most of the run, and on tmpfs they slowed each move
// (10,000 renames: 78 ms beside one thread's looks, 67 beside four, 68 alone), where four end
// their looks before the moves are far. Each look is kept as one byte; the rare errors beside.
// The entries stay where they are for as long as this lives; an entry looked at already when
// it is made is never looked at again (nor asked for).
class LookAhead {
 public:
  LookAhead(FileLayer& files, const Folder& work, const std::vector<Entry*>& entries);
  ~LookAhead();
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The look at the k-th entry: a thread's, once it has ended, or taken now where no
  // thread has come to it yet. Only then may the caller read or change the entry. Asked for
  // once per entry, from one thread.
  Look At(std::size_t k);

 private:
  static constexpr std::uint8_t kTaking = 1;  // a thread takes the look now
  static constexpr std::uint8_t kDone = 2;
  static constexpr std::uint8_t kSame = 4;
  static constexpr std::uint8_t kReadOnly = 8;
  static constexpr std::uint8_t kFailed = 16;
  static constexpr std::uint8_t kNotWanted = 32;  // looked at before: no look is taken
  // How far ahead of the run a thread goes on where the run took a look itself.
  static constexpr std::size_t kLead = 64;
  void Work(std::size_t first, std::size_t step);
  std::uint8_t Take(std::size_t k);

  FileLayer& files_;
  const Folder& work_;
  const std::vector<Entry*>& entries_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> found_;
  std::mutex errors_lock_;
  std::vector<std::pair<std::size_t, std::error_code>> errors_;
  std::atomic<std::size_t> at_{0};  // the look the run asked for last
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace pelmo::detail
