// How long the preview takes to show a 24-megapixel camera JPEG (6000 x 4000), decoded at
// most at the screen's size, beside the two figures it is compared with: the same file decoded
// at full size (what a plain reader does), and decoded at 1/8 scale (the least any decode of
// the file costs: every compressed byte must still be unpacked).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "Form2.h"

namespace {

std::unique_ptr<QTemporaryDir> dir;
QString photo;

// A photo-like 6000 x 4000 picture (gradients with grain, so that the JPEG is of camera size)
// written at quality 90.
bool MakePhoto() {
  dir = std::make_unique<QTemporaryDir>();
  if (!dir->isValid()) return false;
  QImage image(6000, 4000, QImage::Format_RGB32);
  QRandomGenerator grain(24);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int noise = static_cast<int>(grain.bounded(24u));
      line[x] = qRgb((x * 255 / 6000 + noise) & 0xFF, (y * 255 / 4000 + noise) & 0xFF,
                     ((x + y) * 255 / 10000 + noise) & 0xFF);
    }
  }
  photo = dir->filePath(QStringLiteral("camera.jpg"));
  if (!image.save(photo, "JPEG", 90)) return false;
  std::printf("test photo: 6000 x 4000, %lld bytes\n",
              static_cast<long long>(QFileInfo(photo).size()));
  return true;
}

// The floor: the whole picture decoded at full size, as a plain reader does.
void FullDecode(benchmark::State& state) {
  for (auto _ : state) {
    QImageReader reader(photo);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image);
    if (image.isNull()) state.SkipWithError("not decoded");
  }
}

// The floor: the smallest size the JPEG decoder makes without scaling afterwards.
void EighthDecode(benchmark::State& state) {
  for (auto _ : state) {
    QImageReader reader(photo);
    reader.setScaledSize(QSize(750, 500));
    QImage image = reader.read();
    benchmark::DoNotOptimize(image);
    if (image.isNull()) state.SkipWithError("not decoded");
  }
}

// The preview's decode, bounded by a screen of the given size.
void LoadForScreen(benchmark::State& state) {
  const QSize screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  QSize decoded;
  for (auto _ : state) {
    QImage image = LoadPicture(photo, screen);
    benchmark::DoNotOptimize(image);
    decoded = image.size();
  }
  state.SetLabel(
      QStringLiteral("decoded %1 x %2").arg(decoded.width()).arg(decoded.height()).toStdString());
}

// The whole preview: the window's own limit (the screen it is on: 800 x 800 on the offscreen
// platform), then the picture put into Image1.
void Form2ShowFile(benchmark::State& state) {
  Form2* form = Form2::Open();
  for (auto _ : state) {
    if (!form->ShowFile(QStringLiteral("camera.jpg"), photo)) state.SkipWithError("not shown");
  }
  Form2::CloseIfOpen();
}

}  // namespace

BENCHMARK(FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EighthDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadForScreen)
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Form2ShowFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!MakePhoto()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dir.reset();
  return 0;
}
