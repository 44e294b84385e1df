// The light table on a folder of 1,000 camera JPEGs (6000 x 4000): the time to the first
// screen of tiles with the shared thumbnails already made (warm) and not yet made (cold), and
// thumbnails made per second over the whole folder with a cold cache, beside a plain full
// decode and scale of the same files (QImage load + scaled). Then, in a process of its own,
// the peak memory of the open window scrolled through 10,000 photos (hard links to the same
// files, each a photo of its own to the window and the cache).
//
// The photos are made once, in --dir (by default the system's temporary folder), and kept for
// later runs: a few photo-like pictures (gradients with grain, so that each JPEG is of camera
// size), each file a copy with a comment of its own. The thumbnails go to folders of the
// benchmark's own, never to the desktop's.
//
//   bench_light_table [--dir FOLDER] [--memory-photos N]   (offscreen, 1920 x 1080, unless
//   QT_QPA_PLATFORM says otherwise)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FolderBrowser.h"
#include "JobHost.h"
#include "LightTable.h"
#include "Thumbnails.h"

namespace {

constexpr int kPhotos = 1000;
constexpr int kVariants = 4;
constexpr int kFloorSample = 40;  // files decoded whole for the floor
constexpr int kColdRounds = 3;

// The job the window shows: nothing else of a main window is needed.
class BenchHost : public JobHost {
 public:
  pelmo::RenameJob& job() override { return job_; }
  QString curPositionText() const override { return "0"; }
  QString newPositionText() const override { return "0"; }
  void showCurNames() override {}
  void showNewNames() override {}
  void newNamesEmptied() override {}
  pelmo::RenameJob job_;
};

// A photo-like picture of camera size: a sky and a hill in gradients, with grain.
QImage PhotoVariant(int variant) {
  QImage image(6000, 4000, QImage::Format_RGB32);
  QRandomGenerator grain(17 + variant);
  const int hue = 40 + variant * 70;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int horizon = 2200;
    for (int x = 0; x < image.width(); ++x) {
      const int noise = static_cast<int>(grain.bounded(14u));
      const bool ground = y > horizon + (x - 3000) * (x - 3000) / 40000;
      const int r = ground ? 60 + (hue % 90) : 120 + x * 100 / 6000;
      const int g = ground ? 90 + y * 60 / 4000 : 150 + y * 60 / 4000;
      const int b = ground ? 40 : 200 + (hue % 50);
      line[x] = qRgb(std::min(255, r + noise), std::min(255, g + noise), std::min(255, b + noise));
    }
  }
  return image;
}

// The photos in folder: made when they are not there yet.
bool MakePhotos(const QString& folder) {
  const QString done = folder + "/.complete";
  if (QFileInfo::exists(done)) return true;
  QElapsedTimer timer;
  timer.start();
  QDir().mkpath(folder);
  std::vector<QByteArray> variants(kVariants);
  QThreadPool pool;
  for (int v = 0; v < kVariants; ++v) {
    pool.start([v, &variants] {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      PhotoVariant(v).save(&buffer, "JPEG", 92);
      variants[v] = bytes;
    });
  }
  pool.waitForDone();
  qint64 total = 0;
  for (int i = 0; i < kPhotos; ++i) {
    const QByteArray& base = variants[i % kVariants];
    // A comment of its own behind the start marker: every file differs from the others.
    const QByteArray comment = QByteArray("photo ") + QByteArray::number(i);
    QByteArray segment("\xFF\xFE", 2);
    segment.append(static_cast<char>((comment.size() + 2) >> 8));
    segment.append(static_cast<char>((comment.size() + 2) & 0xFF));
    segment.append(comment);
    QFile file(folder + QString("/DSC%1.JPG").arg(i, 5, 10, QChar('0')));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(base.left(2));
    file.write(segment);
    file.write(base.mid(2));
    total += file.size();
  }
  QFile(done).open(QIODevice::WriteOnly);
  std::printf("made %d photos of 6000 x 4000, %.1f MB each, in %s (%.1f s)\n", kPhotos,
              total / 1e6 / kPhotos, qPrintable(folder), timer.elapsed() / 1000.0);
  return true;
}

// count names linked to the photos, in a folder of their own; made once.
bool MakeLinks(const QString& photos, const QString& folder, int count) {
  const QString done = folder + QString("/.complete-%1").arg(count);
  if (QFileInfo::exists(done)) return true;
  QDir().mkpath(folder);
  for (int i = 0; i < count; ++i) {
    const QString source = photos + QString("/DSC%1.JPG").arg(i % kPhotos, 5, 10, QChar('0'));
    const QString link = folder + QString("/P%1.JPG").arg(i, 5, 10, QChar('0'));
    if (QFileInfo::exists(link)) continue;
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()) != 0)
      return false;
  }
  QFile(done).open(QIODevice::WriteOnly);
  return true;
}

std::vector<std::string> Names(const QString& folder) {
  std::error_code error;
  return pelmo::ListFolderFiles(PathFromQt(folder), error);
}

bool AllShownLoaded(LightTable* table) {
  const auto [first, last] = table->tiles()->shownRows();
  if (last < first) return false;
  for (int row = first; row <= last; ++row) {
    if (table->model()->index(row, 0).data(TileModel::kPictureStateRole).toInt() ==
        TileModel::kWaiting)
      return false;
  }
  return true;
}

// Runs events until done() holds; false after limit_ms.
template <typename Done>
bool RunUntil(Done done, int limit_ms = 600000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

// Opens the light table over host's job and times it to its first screen of pictures.
double FirstScreen(BenchHost& host, const QString& cache, int* tiles = nullptr) {
  QElapsedTimer timer;
  timer.start();
  LightTable* table = LightTable::Open(host, nullptr, cache);
  if (!RunUntil([&] { return AllShownLoaded(table); }, 60000)) return -1;
  const double ms = timer.nsecsElapsed() / 1e6;
  if (tiles) {
    const auto [first, last] = table->tiles()->shownRows();
    *tiles = last - first + 1;
  }
  LightTable::CloseIfOpen();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long PeakKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

// The child process: the window over count linked photos, scrolled through a screen at a
// time with a cold cache; prints its peak memory.
int MemoryChild(const QString& links, int count) {
  const long before = PeakKiB();
  BenchHost host;
  host.job_.work_dir = PathFromQt(links);
  host.job_.cur_names = Names(links);
  if (static_cast<int>(host.job_.cur_names.size()) != count) return 2;
  QTemporaryDir cache;
  LightTable* table = LightTable::Open(host, nullptr, cache.path() + "/thumbnails");
  table->resize(1600, 1000);
  QElapsedTimer timer;
  timer.start();
  QScrollBar* bar = table->tiles()->verticalScrollBar();
  int most_held = 0;
  int screens = 0;
  for (;;) {
    if (!RunUntil([&] { return AllShownLoaded(table); }, 120000)) return 3;
    most_held = std::max(most_held, table->pictures().held());
    ++screens;
    if (bar->value() >= bar->maximum()) break;
    bar->setValue(bar->value() + table->tiles()->viewport()->height());
  }
  const long peak = PeakKiB();
  std::printf("memory: %d photos scrolled through, %d screens of %d x %d, cold, in %.1f s\n", count,
              screens, table->tiles()->columns(),
              table->tiles()->viewport()->height() / table->tiles()->gridSize().height(),
              timer.elapsed() / 1000.0);
  std::printf(
      "memory: peak %.1f MB (the process before the window: %.1f MB); at most %d "
      "pictures held; goal <= 150 MB\n",
      peak / 1024.0, before / 1024.0, most_held);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless told otherwise, on a screen of desktop size, where the window opens at
  // its own size (5 x 3 tiles).
  const std::string screen =
      (std::filesystem::temp_directory_path() / "pelmo-bench-screen.json").string();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    QFile config(QString::fromStdString(screen));
    if (config.open(QIODevice::WriteOnly)) {
      config.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      config.close();
      qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screen.c_str());
    }
  }
  QApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  QString parent = QDir::tempPath();
  int memory_photos = 10000;
  QString child_links;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--dir" && i + 1 < argc) parent = QString::fromLocal8Bit(argv[++i]);
    if (arg == "--memory-photos" && i + 1 < argc) memory_photos = std::atoi(argv[++i]);
    if (arg == "--memory-child" && i + 1 < argc) child_links = QString::fromLocal8Bit(argv[++i]);
  }
  if (!child_links.isEmpty()) return MemoryChild(child_links, memory_photos);

  const QString photos = parent + "/pelmo-light-table-photos";
  if (!MakePhotos(photos)) {
    std::fprintf(stderr, "cannot make the photos in %s\n", qPrintable(photos));
    return 1;
  }
  const int threads = QThread::idealThreadCount();
  std::printf("machine: %d cores; the window's pool: %d threads\n", threads, threads);
  BenchHost host;
  host.job_.work_dir = PathFromQt(photos);
  host.job_.cur_names = Names(photos);

  // The floor: each file loaded whole and scaled to a thumbnail, one after the other.
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < kFloorSample; ++i) {
    const QImage whole(PathToQt(pelmo::PathInDir(host.job_.work_dir, host.job_.cur_names[i])));
    const QImage thumbnail = whole.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (thumbnail.isNull()) return 1;
  }
  const double floor_rate = kFloorSample / (timer.nsecsElapsed() / 1e9);
  // The same on as many threads as the window's pool has.
  std::atomic<int> next{0};
  timer.start();
  {
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t) {
      pool.start([&] {
        for (int i = next++; i < 4 * kFloorSample; i = next++) {
          const QImage whole(
              PathToQt(pelmo::PathInDir(host.job_.work_dir, host.job_.cur_names[i])));
          (void)whole.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
      });
    }
  }
  const double floor_pool_rate = 4 * kFloorSample / (timer.nsecsElapsed() / 1e9);

  // One thumbnail after the other, cold, as one thread of the pool makes them.
  QTemporaryDir single_cache;
  const ThumbnailCache single(single_cache.path() + "/thumbnails");
  const std::atomic<bool> never{false};
  timer.start();
  for (int i = 0; i < kFloorSample; ++i) {
    const QString file = PathToQt(pelmo::PathInDir(host.job_.work_dir, host.job_.cur_names[i]));
    if (MakeTilePicture(single, {file}, 160, never).image.isNull()) return 1;
  }
  const double single_rate = kFloorSample / (timer.nsecsElapsed() / 1e9);

  // The first screen with a cold cache, a few times, each with an empty thumbnail folder.
  std::vector<double> cold;
  int tiles = 0;
  for (int round = 0; round < kColdRounds; ++round) {
    QTemporaryDir cache;
    cold.push_back(FirstScreen(host, cache.path() + "/thumbnails", &tiles));
  }

  // Every photo's thumbnail, cold, through the window's own loader.
  QTemporaryDir warm_cache;
  const QString warm_folder = warm_cache.path() + "/thumbnails";
  double all_rate = 0;
  {
    TilePictures pictures(warm_folder);
    std::vector<TilePictures::Request> requests;
    for (const std::string& name : host.job_.cur_names) {
      const QString file = PathToQt(pelmo::PathInDir(host.job_.work_dir, name));
      requests.push_back({file, {file}});
    }
    int made = 0;
    QObject::connect(&pictures, &TilePictures::changed, [&] { ++made; });
    timer.start();
    pictures.want(requests, 0);
    if (!RunUntil([&] { return pictures.pending() == 0; })) return 1;
    all_rate = kPhotos / (timer.nsecsElapsed() / 1e9);
    if (made != kPhotos) std::printf("(only %d of %d made)\n", made, kPhotos);
  }

  // The first screen again, the thumbnails there now.
  std::vector<double> warm;
  for (int round = 0; round < 5; ++round) warm.push_back(FirstScreen(host, warm_folder));

  std::printf("first screen (%d tiles), cold: median %.0f ms of %d rounds (", tiles, Median(cold),
              kColdRounds);
  for (std::size_t i = 0; i < cold.size(); ++i) std::printf("%s%.0f", i ? ", " : "", cold[i]);
  std::printf("); goal <= 1000 ms\n");
  std::printf("first screen (%d tiles), warm: median %.0f ms of 5 rounds (", tiles, Median(warm));
  for (std::size_t i = 0; i < warm.size(); ++i) std::printf("%s%.0f", i ? ", " : "", warm[i]);
  std::printf("); goal <= 150 ms\n");
  std::printf("cold thumbnails, whole folder, the window's pool: %.1f /s\n", all_rate);
  std::printf("  floor, full decode + scale, one thread: %.2f /s (%d files) -> %.1fx; goal >= 8x\n",
              floor_rate, kFloorSample, all_rate / floor_rate);
  std::printf("  floor, full decode + scale, %d threads: %.1f /s -> %.1fx\n", threads,
              floor_pool_rate, all_rate / floor_pool_rate);
  std::printf("  one thread of the pool alone: %.2f /s -> %.1fx a full decode\n", single_rate,
              single_rate / floor_rate);

  // The memory of the open window over many photos, in a fresh process.
  const QString links = parent + QString("/pelmo-light-table-links-%1").arg(memory_photos);
  if (!MakeLinks(photos, links, memory_photos)) {
    std::fprintf(stderr, "cannot link the photos into %s\n", qPrintable(links));
    return 1;
  }
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--memory-child", links, "--memory-photos", QString::number(memory_photos)});
  child.waitForFinished(-1);
  return child.exitCode();
}
