// The pictures of the light table's tiles, made beside the window: a pool of at most as many
// threads as the machine has cores works through the tiles asked for, in the order asked (the
// visible ones first); the window never waits for one. At most kHeld pictures stay in memory,
// the ones least recently drawn going first; a tile scrolled to again is loaded again (from the
// shared thumbnail, so quickly). Asking anew drops every request not yet started; closing
// drops them all and lets the running ones end unheard.
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "Thumbnails.h"

class TilePictures : public QObject {
  Q_OBJECT

 public:
  // The most pictures held in memory.
  static constexpr int kHeld = 400;

  // One tile's picture: key names it, files are tried in turn for it.
  struct Request {
    QString key;
    QStringList files;
  };

  // Reads and writes the shared thumbnails in cache_folder.
  explicit TilePictures(const QString& cache_folder, QObject* parent = nullptr);
  ~TilePictures() override;

  // Pictures of at most pixels on their longer side, in device pixels, for a screen of ratio
  // device pixels per pixel. A change drops every picture held.
  void setTileSize(int pixels, qreal ratio);
  int tilePixels() const { return pixels_; }

  // The picture of key when it is held (drawn: it becomes the most recently used one), else
  // nullptr.
  const QPixmap* picture(const QString& key);
  // Whether the picture of key is held, without making it the most recently used.
  bool holds(const QString& key) const { return held_.contains(key); }
  // The file whose picture key shows, while it is held.
  QString fileOf(const QString& key) const { return held_.value(key).file; }
  // Whether no file of key gave a picture; its icon then stands for it.
  bool failed(const QString& key) const { return failed_.contains(key); }
  // The file of a failed key, whose type's icon is shown.
  QString failedFile(const QString& key) const { return failed_.value(key).file; }
  // How the picture of key was had, while it is held.
  PictureSource sourceOf(const QString& key) const;

  // Asks for these tiles' pictures, in this order, in place of every request not yet started.
  // The first `check` of them are looked at on disk, and a picture held for a file that has
  // changed since (another file now under its name) is made again.
  void want(const std::vector<Request>& requests, std::size_t check);
  // Drops every request not yet started.
  void dropRequests();

  // Pictures held in memory, and requests waiting or running.
  int held() const { return static_cast<int>(held_.size()); }
  int pending() const { return static_cast<int>(queue_.size()) + running_; }
  int threads() const { return pool_.maxThreadCount(); }

 signals:
  // The picture of key is held now, or key failed, or the picture held was let go because
  // its file changed.
  void changed(const QString& key);

 private:
  struct Held {
    QPixmap pixmap;
    QString file;
    FileIdentity identity;
    PictureSource source = PictureSource::kDecoded;
    std::list<QString>::iterator place;  // in recent_
  };
  struct Failure {
    QString file;
    FileIdentity identity;
  };
  // What the threads share with the window: the flag that stops them, and the window's side,
  // which is gone once the loader is.
  struct Shared {
    std::atomic<bool> cancel{false};
    QMutex lock;
    TilePictures* receiver = nullptr;
  };

  void pump();
  void start(const Request& request);
  void finished(int generation, const QString& key, const TilePicture& picture);
  void forget(const QString& key);

  ThumbnailCache cache_;
  QThreadPool pool_;
  std::shared_ptr<Shared> shared_;
  int pixels_ = 160;
  qreal ratio_ = 1.0;
  int generation_ = 0;  // a change of size makes older results of no use
  std::deque<Request> queue_;
  QHash<QString, bool> running_keys_;
  int running_ = 0;
  QHash<QString, Held> held_;
  std::list<QString> recent_;  // most recently drawn first
  QHash<QString, Failure> failed_;
};
