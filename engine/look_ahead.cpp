// The looks ahead of the renaming run's moves. A look belongs to the thread that turns its byte
// from free to taken; the other thread never reads it (nor the entry it fills in) before its
// owner has ended it, so a look is never lost to the race of both threads coming to it at once.
#include "look_ahead.h"

#include <algorithm>

namespace pelmo::detail {

std::size_t LookThreads(std::size_t looks) {
  constexpr std::size_t kPerThread = 256;
  constexpr std::size_t kMostThreads = 4;
  const std::size_t threads = std::clamp<std::size_t>(looks / kPerThread, 1, kMostThreads);
  // The cores are asked for only where more than one thread would do (the system reads them
  // from a file).
  if (threads == 1) return 1;
  return std::min<std::size_t>(threads, std::max(1u, std::thread::hardware_concurrency()));
}

LookAhead::LookAhead(FileLayer& files, const Folder& work, const std::vector<Entry*>& entries)
    : files_(files),
      work_(work),
      entries_(entries),
      found_(new std::atomic<std::uint8_t>[entries.size()]()) {
  // Which entries want a look is read here, before the threads start: the run marks
  // entries looked at while it goes on.
  for (std::size_t k = 0; k < entries_.size(); ++k)
    if (entries_[k]->looked_at) found_[k].store(kNotWanted, std::memory_order_relaxed);
  if (!files.LooksAhead() || entries_.size() <= 1) return;
  const std::size_t threads = LookThreads(entries_.size());
  workers_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t)
    workers_.emplace_back([this, t, threads] { Work(t, threads); });
}

LookAhead::~LookAhead() {
  stop_.store(true);
  for (std::thread& worker : workers_) worker.join();
}

Look LookAhead::At(std::size_t k) {
  at_.store(k, std::memory_order_relaxed);
  std::uint8_t found = found_[k].load(std::memory_order_acquire);
  // Free: taken now, unless a thread takes it first, when found holds what it put
  // there (that it takes it now, or its look).
  if (found == 0 && found_[k].compare_exchange_strong(found, kTaking, std::memory_order_acquire))
    found = Take(k);
  // A thread is at this very look: it ends in a moment.
  while (found == kTaking) {
    std::this_thread::yield();
    found = found_[k].load(std::memory_order_acquire);
  }
  Look look;
  look.same = (found & kSame) != 0;
  look.read_only = (found & kReadOnly) != 0;
  if ((found & kFailed) != 0) {
    const std::lock_guard<std::mutex> lock(errors_lock_);
    for (const auto& [at, error] : errors_)
      if (at == k) look.error = error;
  }
  return look;
}

// One thread's share: the looks first, first + step, ... Where the run took one of them itself,
// the thread goes on kLead looks ahead of the run, at the next look of its share.
void LookAhead::Work(std::size_t first, std::size_t step) {
  for (std::size_t k = first; k < entries_.size() && !stop_.load(std::memory_order_relaxed);
       k += step) {
    std::uint8_t free = 0;
    if (found_[k].compare_exchange_strong(free, kTaking, std::memory_order_acquire)) {
      Take(k);
    } else if (free != kNotWanted) {
      const std::size_t ahead = at_.load(std::memory_order_relaxed) + kLead;
      if (ahead > k) k = ahead + (step - (ahead - first) % step) % step - step;
    }
  }
}

// The look at the k-th entry, by the thread that marked it taken. The size and time go into
// the entry, whose other fields this thread only reads and the run reads only after this look:
// the journal's end tells the renamed file by them.
std::uint8_t LookAhead::Take(std::size_t k) {
  Entry& entry = *entries_[k];
  FileInfo info;
  std::uint8_t found = kDone;
  if (const std::error_code error = files_.Get(work_, entry.old_name, info)) {
    const std::lock_guard<std::mutex> lock(errors_lock_);
    errors_.emplace_back(k, error);
    found |= kFailed;
  } else {
    const bool same = entry.old_info.Same(info);
    if (same) {
      entry.old_info.size = info.size;
      entry.old_info.modified_ns = info.modified_ns;
    }
    found |= (same ? kSame : 0) | (info.read_only ? kReadOnly : 0);
  }
  found_[k].store(found, std::memory_order_release);
  return found;
}

}  // namespace pelmo::detail
