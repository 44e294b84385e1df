// The preview window: a picture stretched over Image1, shown upright, decoded no larger than
// the screen; the previous picture kept when a file cannot be read.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "Form2.h"
#include "small_windows_support.h"

namespace {

// Drives the single preview window through Form2::Open, ShowFile and CloseIfOpen, and checks
// LoadPicture directly for sizes and orientation. initTestCase writes the sample pictures once
// into dir_, and the tests only read them, finding each by name through PathOf. Each picture is
// red on one half and blue on the other, so a few sampled pixels reveal whether it was turned,
// stretched or cropped. The window is shared state: cleanup closes it after each test, so the next
// Open starts with an empty one.
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 30, 220);

// A picture whose left half is red and right half blue.
QImage Halves(int width, int height) {
  // The two fills must cover the whole image, as a new QImage has undefined pixels. The right half
  // takes the remainder, so a width of 5 gives 2 red and 3 blue columns.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, kRed);
  painter.fillRect(width / 2, 0, width - width / 2, height, kBlue);
  return image;
}

// JPEG compression shifts colours slightly, so exact equality would fail. The red and blue used
// here differ by 190 in two channels, far beyond the tolerance of 40, so they cannot be confused.
bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

}  // namespace

class Form2Test : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  QString PathOf(const QString& name) const { return dir_.filePath(name); }

  // Writes image as name. With turned, a JPEG file keeps the pixels as they are and carries
  // the note a camera writes when it was held on its side: orientation 6, turn a quarter
  // clockwise to show it.
  void Write(const QImage& image, const QString& name, bool turned = false) {
    // The picture is encoded in memory first, so that the orientation segment can be inserted
    // before anything reaches the disk.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QFileInfo(name).suffix().toLatin1());
    // A failed check leaves only this helper: the caller goes on, with the failure recorded.
    QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
    // The segment length 0x22 is 34 bytes: 2 for the length itself, 6 for the Exif mark, 8 for the
    // TIFF header, 2 for the entry count, 12 for the entry and 4 for the next-directory offset.
    // The literal is split after \x22 because the E of Exif would otherwise be read as another hex
    // digit.
    if (turned) {
      // APP1 "Exif", a big-endian TIFF header and one IFD entry: 0x0112 orientation, SHORT, 6.
      static const char kExif[] =
          "\xFF\xE1\x00\x22"
          "Exif\0\0"
          "MM\x00\x2A\x00\x00\x00\x08"
          "\x00\x01"
          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
          "\x00\x00\x00\x00";
      QVERIFY(bytes.startsWith("\xFF\xD8"));
      // Goes in right after the two-byte start marker checked above. The explicit length is needed
      // because the data contains zero bytes; the 1 taken off is the literal's terminator.
      bytes.insert(2, QByteArray(kExif, sizeof kExif - 1));
    }
    QFile file(PathOf(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
  }

  QLabel* Image1(Form2* form) { return form->findChild<QLabel*>(QStringLiteral("Image1")); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    Write(Halves(80, 20), QStringLiteral("photo.jpg"));
    Write(Halves(80, 20), QStringLiteral("drawing.bmp"));
    Write(Halves(80, 20), QStringLiteral("scan.png"));
    // Stored as 80 x 20, shown upright as 20 x 80 with the red half on top.
    Write(Halves(80, 20), QStringLiteral("turned.jpg"), true);
    Write(Halves(3000, 1000), QStringLiteral("large.jpg"));
    // Turning a quarter anticlockwise stores 1000 x 3000 with red at the bottom; orientation 6
    // undoes that, giving 3000 x 1000 with red on the left.
    Write(Halves(3000, 1000).transformed(QTransform().rotate(-90)),
          QStringLiteral("large_turned.jpg"), true);
    QFile text(PathOf(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture\r\n");
  }

  void cleanup() {
    Form2::CloseIfOpen();
    DiscardClosedWindows();
    QVERIFY(Form2::Current() == nullptr);
  }

  void opensEmptyWithItsDesignedCaption() {
    Form2* form = Form2::Open();
    QVERIFY(form && form->isVisible());
    QVERIFY(!form->isModal());
    QCOMPARE(form->objectName(), QStringLiteral("Form2"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Image"));
    QVERIFY(Image1(form));
    QVERIFY(Image1(form)->pixmap().isNull());
    QVERIFY(!form->windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(form->size(), QSize(316, 220));
    QCOMPARE(Form2::Open(), form);
  }

  void showsEachPictureFormat_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("JPEG") << "photo.jpg";
    QTest::newRow("BMP") << "drawing.bmp";
    QTest::newRow("PNG") << "scan.png";
  }

  void showsEachPictureFormat() {
    QFETCH(QString, name);
    Form2* form = Form2::Open();
    QVERIFY(form->ShowFile(name, PathOf(name)));
    QCOMPARE(form->windowTitle(), name);
    QCOMPARE(Image1(form)->pixmap().size(), QSize(80, 20));
  }

  void stretchesThePictureOverImage1() {
    Form2* form = Form2::Open();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(form->ShowFile(QStringLiteral("photo.jpg"), PathOf(QStringLiteral("photo.jpg"))));
    // With proportions kept, a 4:1 picture in a box 316 wide would be only 79 high and could not
    // reach all four corners sampled below. The middle samples stay 4 pixels off the seam, where
    // the colours may blend.
    const QImage shown = Image1(form)->grab().toImage();
    const int w = shown.width();
    const int h = shown.height();
    // The 4:1 picture fills the box from edge to edge, top to bottom: proportions not kept.
    QVERIFY(Near(shown.pixelColor(3, 3), kRed));
    QVERIFY(Near(shown.pixelColor(3, h - 4), kRed));
    QVERIFY(Near(shown.pixelColor(w / 2 - 4, h / 2), kRed));
    QVERIFY(Near(shown.pixelColor(w / 2 + 4, h / 2), kBlue));
    QVERIFY(Near(shown.pixelColor(w - 4, 3), kBlue));
    QVERIFY(Near(shown.pixelColor(w - 4, h - 4), kBlue));
    SaveScreenshot(form, QStringLiteral("Form2"));
  }

  void aFileThatIsNoPictureKeepsThePreviousOne_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("text file") << "notes.txt";
    QTest::newRow("missing file") << "gone.jpg";
    // The name "." resolves to the temporary folder itself.
    QTest::newRow("a folder") << ".";
  }

  void aFileThatIsNoPictureKeepsThePreviousOne() {
    QFETCH(QString, name);
    Form2* form = Form2::Open();
    QVERIFY(form->ShowFile(QStringLiteral("photo.jpg"), PathOf(QStringLiteral("photo.jpg"))));
    // The cache key identifies the pixmap's contents, so an equal key afterwards shows that the
    // picture was left in place, not reloaded.
    const qint64 before = Image1(form)->pixmap().cacheKey();
    QVERIFY(!form->ShowFile(name, PathOf(name)));
    // The caption follows the requested name even when loading fails and the old picture stays.
    QCOMPARE(form->windowTitle(), name);
    QCOMPARE(Image1(form)->pixmap().cacheKey(), before);
  }

  void aFailureInANewWindowLeavesItEmpty() {
    Form2* form = Form2::Open();
    QVERIFY(!form->ShowFile(QStringLiteral("notes.txt"), PathOf(QStringLiteral("notes.txt"))));
    QCOMPARE(form->windowTitle(), QStringLiteral("notes.txt"));
    QVERIFY(Image1(form)->pixmap().isNull());
  }

  void image1Is2PixelsShortOfTheOuterSize_data() {
    QTest::addColumn<QSize>("client");
    QTest::newRow("designed") << QSize(316, 220);
    QTest::newRow("wider") << QSize(640, 240);
    QTest::newRow("small") << QSize(60, 40);
  }

  void image1Is2PixelsShortOfTheOuterSize() {
    QFETCH(QSize, client);
    Form2* form = Form2::Open();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->resize(client);
    // The window system may apply a resize late, so the size is polled before the geometry is
    // compared.
    QTRY_COMPARE(form->size(), client);
    // The size is taken from the outer frame, not the client area. Where the frame adds nothing,
    // 316 x 220 gives 314 x 218.
    QCOMPARE(Image1(form)->geometry(),
             QRect(QPoint(0, 0), form->frameGeometry().size() - QSize(2, 2)));
  }

  void closingDiscardsTheWindowAndItsPicture() {
    // QPointer turns null when its object is destroyed, which lets the test tell a deleted window
    // from a merely hidden one.
    QPointer<Form2> form = Form2::Open();
    QVERIFY(form->ShowFile(QStringLiteral("photo.jpg"), PathOf(QStringLiteral("photo.jpg"))));
    form->close();
    QVERIFY(Form2::Current() == nullptr);
    DiscardClosedWindows();
    QVERIFY(form.isNull());
    Form2* again = Form2::Open();
    QCOMPARE(again->windowTitle(), QStringLiteral("Image"));
    QVERIFY(Image1(again)->pixmap().isNull());
  }

  void closeIfOpenClosesIt() {
    QPointer<Form2> form = Form2::Open();
    Form2::CloseIfOpen();
    DiscardClosedWindows();
    QVERIFY(form.isNull());
    // Calling it with no window open must do no harm.
    Form2::CloseIfOpen();
  }

  void showsCameraPhotosUpright() {
    QImageReader stored(PathOf(QStringLiteral("turned.jpg")));
    // Reading without the transform proves the file really is stored lying down, so the upright
    // size below comes from LoadPicture.
    stored.setAutoTransform(false);
    QCOMPARE(stored.read().size(), QSize(80, 20));
    const QImage upright = LoadPicture(PathOf(QStringLiteral("turned.jpg")), QSize(800, 800));
    QCOMPARE(upright.size(), QSize(20, 80));
    QVERIFY(Near(upright.pixelColor(10, 5), kRed));
    QVERIFY(Near(upright.pixelColor(10, 75), kBlue));
    Form2* form = Form2::Open();
    QVERIFY(form->ShowFile(QStringLiteral("turned.jpg"), PathOf(QStringLiteral("turned.jpg"))));
    QCOMPARE(Image1(form)->pixmap().size(), QSize(20, 80));
  }

  void decodesAtMostAtTheLimit_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("limit");
    QTest::addColumn<QSize>("expected");
    // Both sides must fit: 1200/3000 is 0.4 and 600/1000 is 0.6, so the smaller factor gives 1200
    // x 400.
    QTest::newRow("larger than the limit") << "large.jpg" << QSize(1200, 600) << QSize(1200, 400);
    QTest::newRow("held by the height") << "large.jpg" << QSize(3000, 500) << QSize(1500, 500);
    // The limit applies to the upright shape. Fitting the stored 1000 x 3000 first would give 200
    // x 600, and so 600 x 200 once turned.
    QTest::newRow("turned upright first")
        << "large_turned.jpg" << QSize(1200, 600) << QSize(1200, 400);
    QTest::newRow("within the limit: as it is") << "photo.jpg" << QSize(1200, 600) << QSize(80, 20);
    // A default QSize is invalid, and stands for no limit.
    QTest::newRow("no limit: full size") << "large.jpg" << QSize() << QSize(3000, 1000);
  }

  void decodesAtMostAtTheLimit() {
    QFETCH(QString, name);
    QFETCH(QSize, limit);
    QFETCH(QSize, expected);
    const QImage picture = LoadPicture(PathOf(name), limit);
    QCOMPARE(picture.size(), expected);
    // Still the same picture, upright: red on the left.
    QVERIFY(Near(picture.pixelColor(2, picture.height() / 2), kRed));
    QVERIFY(Near(picture.pixelColor(picture.width() - 3, picture.height() / 2), kBlue));
  }

  void aLargePhotoIsDecodedAtTheScreensSize() {
    Form2* form = Form2::Open();
    QVERIFY(form->ShowFile(QStringLiteral("large.jpg"), PathOf(QStringLiteral("large.jpg"))));
    // Multiplying by the pixel ratio turns the logical screen size into device pixels. At 1920 x
    // 1080 the expected picture is 1920 x 640.
    const QSize screen = form->screen()->size() * form->screen()->devicePixelRatio();
    const QSize shown = Image1(form)->pixmap().size();
    QCOMPARE(shown, QSize(3000, 1000).scaled(screen, Qt::KeepAspectRatio));
  }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(Form2Test)
#include "Form2_test.moc"
