#include "Form2.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

#include "Placement.h"
#include "ProgramIcon.h"
#include "SingleWindow.h"
#include "Twips.h"

namespace {

// How much Image1 falls short of the window's outer size.
constexpr int kImageShortfall = TwipsToPixels(30);

}  // namespace

QImage LoadPicture(const QString& path, const QSize& limit) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (stored.isValid() && !limit.isEmpty()) {
    // The limit applies to the picture as shown; a picture stored on its side is turned after
    // decoding.
    const bool on_side = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize bound = on_side ? limit.transposed() : limit;
    if (stored.width() > bound.width() || stored.height() > bound.height()) {
      reader.setScaledSize(stored.scaled(bound, Qt::KeepAspectRatio));
    }
  }
  return reader.read();
}

Form2* Form2::Open(const QWidget* main) {
  Form2* form = SingleWindow<Form2>::Open([main] {
    auto* made = new Form2();
    PlaceNextTo(*made, main);
    return made;
  });
  form->show();
  // Each preview brings the window to the front, also when it lay behind the main window.
  form->raise();
  form->activateWindow();
  return form;
}

Form2* Form2::Current() { return SingleWindow<Form2>::Current(); }

void Form2::CloseIfOpen() {
  if (Form2* form = Current()) {
    form->hide();
    form->close();
  }
}

Form2::Form2() : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("Form2"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Image"));
  setWindowIcon(ProgramIcon());

  Image1_ = new QLabel(this);
  Image1_->setObjectName(QStringLiteral("Image1"));
  Image1_->setGeometry(Twips(0, 0, 4695, 3255));
  Image1_->setFrameStyle(QFrame::Box | QFrame::Plain);
  Image1_->setLineWidth(1);
  Image1_->setScaledContents(true);

  const QRect client = Twips(5700, 3045, 4740, 3300);
  const QScreen* screen = QGuiApplication::primaryScreen();
  setGeometry(client.translated(screen ? screen->availableGeometry().topLeft() : QPoint()));
}

bool Form2::ShowFile(const QString& name, const QString& path) {
  setWindowTitle(name);
  const QImage picture = LoadPicture(path, DecodeLimit());
  if (picture.isNull()) return false;
  Image1_->setPixmap(QPixmap::fromImage(picture));
  return true;
}

QSize Form2::DecodeLimit() const {
  const QScreen* shown_on = screen();
  if (!shown_on) shown_on = QGuiApplication::primaryScreen();
  if (!shown_on) return {};
  return shown_on->size() * shown_on->devicePixelRatio();
}

void Form2::FitImage1() {
  const QSize outer = frameGeometry().size();
  Image1_->resize(outer.width() - kImageShortfall, outer.height() - kImageShortfall);
}

void Form2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitImage1();
}

void Form2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The frame is known once the window is on the screen.
  FitImage1();
}
