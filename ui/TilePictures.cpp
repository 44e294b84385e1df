/*
 * Requests wait in queue_ until pump finds fewer running than the pool has threads; start then
 * gives one to a worker, which posts its result to finished. That stores a picture or a failure of
 * the current tile size and pumps again, so one call of want works through its whole list. The
 * queue, the maps and the counters have no lock and must stay on the object's own thread. held_
 * and recent_ carry the same keys and must change together.
 */
#include "TilePictures.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QRunnable>
#include <QThread>

#include "previews.h"

TilePictures::TilePictures(const QString& cache_folder, QObject* parent)
    : QObject(parent), cache_(cache_folder), shared_(std::make_shared<Shared>()) {
  shared_->receiver = this;
  // Here, on the window's thread, before any thread of the pool reads a photo.
  pelmo::PreparePreviewReading();
  pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
  // Threads that have nothing to do go soon: the window may stay open for hours.
  pool_.setExpiryTimeout(2000);
}

TilePictures::~TilePictures() {
  queue_.clear();
  // The flag goes up first so that running work can stop early. A worker already past its check
  // holds the lock, so it still posts to a living receiver; QObject's destructor discards what is
  // then undelivered.
  shared_->cancel = true;
  {
    const QMutexLocker locker(&shared_->lock);
    shared_->receiver = nullptr;
  }
  pool_.clear();
  pool_.waitForDone();
}

void TilePictures::setTileSize(int pixels, qreal ratio) {
  if (pixels == pixels_ && ratio == ratio_) return;
  pixels_ = pixels;
  ratio_ = ratio;
  // Running work keeps the old number, by which finished frees its slot but drops its picture.
  ++generation_;
  queue_.clear();
  held_.clear();
  recent_.clear();
  failed_.clear();
}

const QPixmap* TilePictures::picture(const QString& key) {
  const auto it = held_.find(key);
  if (it == held_.end()) return nullptr;
  // splice moves the node without invalidating iterators, so the place stored in Held stays good.
  recent_.splice(recent_.begin(), recent_, it->place);
  return &it->pixmap;
}

PictureSource TilePictures::sourceOf(const QString& key) const {
  const auto it = held_.find(key);
  if (it != held_.end()) return it->source;
  return PictureSource::kFailed;
}

void TilePictures::forget(const QString& key) {
  const auto it = held_.find(key);
  if (it != held_.end()) {
    recent_.erase(it->place);
    held_.erase(it);
  }
  failed_.remove(key);
}

void TilePictures::want(const std::vector<Request>& requests, std::size_t check) {
  queue_.clear();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& request = requests[i];
    if (request.files.isEmpty()) continue;
    const auto it = held_.find(request.key);
    const bool has = it != held_.end() || failed_.contains(request.key);
    if (has && i < check) {
      // The file shown may have been replaced by another under its name.
      const FileIdentity then =
          it != held_.end() ? it->identity : failed_.value(request.key).identity;
      const QString file = it != held_.end() ? QString() : failed_.value(request.key).file;
      if (IdentityOf(file.isEmpty() ? request.files.front() : file) == then) continue;
      forget(request.key);
      emit changed(request.key);
    } else if (has) {
      continue;
    }
    if (running_keys_.contains(request.key)) continue;
    queue_.push_back(request);
  }
  pump();
}

void TilePictures::dropRequests() { queue_.clear(); }

void TilePictures::pump() {
  // Requests beyond the thread count stay in queue_, where want can still replace them.
  while (running_ < pool_.maxThreadCount() && !queue_.empty()) {
    const Request request = std::move(queue_.front());
    queue_.pop_front();
    // A key listed twice comes here twice: the first is started, the second passed over as
    // running.
    if (held_.contains(request.key) || failed_.contains(request.key) ||
        running_keys_.contains(request.key))
      continue;
    start(request);
  }
}

void TilePictures::start(const Request& request) {
  ++running_;
  running_keys_.insert(request.key, true);
  const std::shared_ptr<Shared> shared = shared_;
  const ThumbnailCache cache = cache_;
  const int generation = generation_;
  const int pixels = pixels_;
  pool_.start([shared, cache, request, generation, pixels] {
    // Leaving without a post keeps running_ raised, which does no harm only because cancel is set
    // in the destructor alone.
    if (shared->cancel.load()) return;
    const TilePicture picture = MakeTilePicture(cache, request.files, pixels, shared->cancel);
    const QMutexLocker locker(&shared->lock);
    if (shared->receiver == nullptr || shared->cancel.load()) return;
    TilePictures* receiver = shared->receiver;
    const QString key = request.key;
    QMetaObject::invokeMethod(
        receiver,
        [receiver, generation, key, picture] { receiver->finished(generation, key, picture); },
        Qt::QueuedConnection);
  });
}

void TilePictures::finished(int generation, const QString& key, const TilePicture& picture) {
  --running_;
  running_keys_.remove(key);
  if (generation == generation_) {
    // Without this, a key held already would leave a second node in recent_.
    forget(key);
    if (picture.image.isNull()) {
      failed_.insert(key, {picture.file, picture.identity});
    } else {
      QPixmap pixmap = QPixmap::fromImage(picture.image);
      pixmap.setDevicePixelRatio(ratio_);
      recent_.push_front(key);
      held_.insert(key, Held{std::move(pixmap), picture.file, picture.identity, picture.source,
                             recent_.begin()});
      // The 401st picture pushes out the key at the back; the new one, at the front, stays.
      while (held_.size() > kHeld) {
        held_.remove(recent_.back());
        recent_.pop_back();
      }
    }
    emit changed(key);
  }
  pump();
}
