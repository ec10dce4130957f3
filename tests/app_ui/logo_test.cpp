// The clinic logo: metafiles an office suite wrote drawn in the logo box, and
// the notices the configuration's preview shows for a logo it cannot draw.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTemporaryDir>
#include <map>
#include <vector>

#include "config/system_config.h"
#include "app/ui/campos_id_dialog.h"
#include "common/ui/logo_view.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/sample_wmf.h"
#include "common/ui_text.h"
#include "common/wmf.h"

namespace zorv {
namespace {

QString Fixture(const char* name) { return QStringLiteral(ZORV_TEST_DATA_DIR "/logos/") + QLatin1String(name); }

QImage Render(const WmfPicture& pic, QSize canvas, const QRectF& target, QColor background) {
    QImage image(canvas, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    pic.Draw(painter, target);
    painter.end();
    return image;
}

// ---- files made by an independent program ----

// Metafiles written by LibreOffice from our own drawings (tests/data/logos/README.md).
TEST(WmfFixtures, LogosFromAnOfficeSuiteDrawTheirColoursInsideTheBox) {
    struct LogoFile {
        const char* file;
        bool enhanced;
        std::vector<QRgb> colours;  // colours of the drawing that must appear
    };
    const std::vector<QRgb> picture = {qRgb(220, 30, 30), qRgb(30, 160, 60), qRgb(30, 60, 200), qRgb(250, 210, 0)};
    const std::vector<QRgb> vector = {qRgb(0xc0, 0x39, 0x2b), qRgb(0x1f, 0x6f, 0xb2), qRgb(0x1e, 0x84, 0x49),
                                      qRgb(0xff, 0xff, 0xff)};
    const LogoFile fixtures[] = {{"logo_picture.wmf", false, picture},
                                {"logo_picture.emf", true, picture},
                                {"logo_vector.wmf", false, vector},
                                {"logo_vector.emf", true, vector}};
    for (const LogoFile& f : fixtures) {
        SCOPED_TRACE(f.file);
        WmfPicture pic;
        QString error;
        ASSERT_TRUE(pic.LoadFile(Fixture(f.file), &error))
            << error.toStdString();
        EXPECT_EQ(pic.Enhanced(), f.enhanced);
        // The logo box of the main window (330 x 120), inside a larger grey canvas.
        const QRectF box = QRectF(QPointF(20, 20), QSizeF(pic.Size()).scaled(330, 120, Qt::KeepAspectRatio));
        const QRgb grey = qRgb(0x77, 0x77, 0x77);
        const QImage image = Render(pic, QSize(400, 200), box, QColor(grey));
        std::map<QRgb, int> inside;
        int outsideDrawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y) | 0xFF000000;
                if (box.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)))
                    ++inside[c];
                else if (c != grey)
                    ++outsideDrawn;
            }
        for (QRgb c : f.colours) EXPECT_GT(inside[c | 0xFF000000], 100) << std::hex << c;
        EXPECT_EQ(outsideDrawn, 0) << "nothing drawn outside the box";
        EXPECT_EQ(pic.SkippedRecords(), 0);
    }
}

// Files the fuzzer made that once crashed the renderer (a text under a
// viewport of 50 million units, a frame whose width overflowed, a blit source
// far outside its bitmap): each is drawn or refused, and drawing stays inside the box.
TEST(WmfFixtures, FilesThatOnceCrashedTheRenderer) {
    for (const char* name : {"fuzz/huge_viewport_text.emf", "fuzz/frame_overflow.emf", "fuzz/far_source_rect.wmf"}) {
        SCOPED_TRACE(name);
        WmfPicture pic;
        QString error;
        if (!pic.LoadFile(Fixture(name), &error)) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        const QImage image = Render(pic, QSize(120, 60), QRectF(10, 10, 66, 24), Qt::white);
        EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(100, 50), qRgb(255, 255, 255));
    }
}

TEST(WmfFixtures, ADamagedEnhancedMetafileIsRefused) {
    QFile f(Fixture("logo_picture.emf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    WmfPicture pic;
    QString error;
    EXPECT_FALSE(pic.Load(whole.left(whole.size() / 2), &error)) << "cut in the middle of the picture";
    EXPECT_TRUE(error.contains(QStringLiteral("past the end"))) << error.toStdString();
    QByteArray bigger = whole;  // the picture's header claims a much taller bitmap
    const int header = bigger.indexOf(QByteArray::fromHex("28000000780000003c000000"));
    ASSERT_GT(header, 0);
    bigger[header + 8] = 0x3c, bigger[header + 9] = 0x01;  // 60 -> 316 rows
    EXPECT_FALSE(pic.Load(bigger, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("do not fit"))) << error.toStdString();
    QByteArray wide = whole;  // a frame from the most negative coordinate: its width overflows 32 bits
    wide[24] = 0, wide[25] = 0, wide[26] = 0, wide[27] = static_cast<char>(0x80);
    EXPECT_FALSE(pic.Load(wide, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("out of range"))) << error.toStdString();
}

// Saves a picture of a window when ZORV_SCREENSHOT_DIR is set (to look at
// it by eye); the checks do not depend on it.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Printed pages go through paint engines without raster operations (PDF,
// printers): the mask-and-image idiom of transparent logos still shows the
// picture over the page and keeps the page where the mask is white. Read back
// with poppler's pdftoppm, an independent PDF renderer.
TEST(WmfFixtures, MaskedPictureOnAPdfPage) {
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    // 8 x 8 mask: black top-left quarter, white elsewhere; picture: red
    // top-left quarter, black elsewhere. Rows from the bottom, padded to 4 bytes.
    LeBytes mask, picture;
    mask.raw(DibHeader(8, 8, 1)).u32(0).u32(0xFFFFFF);
    picture.raw(DibHeader(8, 8, 24));
    for (int row = 0; row < 8; ++row) {
        const bool top = row >= 4;
        mask.u32(top ? 0x0F : 0xFF);
        for (int x = 0; x < 8; ++x) picture.u8(0).u8(0).u8(top && x < 4 ? 255 : 0);
    }
    auto stretch = [](std::uint32_t rop, const LeBytes& dib) {
        LeBytes p;
        p.u32(rop).u16(0).u16(8).u16(8).u16(0).u16(0).u16(2).u16(2).u16(0).u16(0);
        return MetafileRecord(0x0F43, p.b + dib.b);
    };
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(MetafileWithRecords(stretch(0x008800C6, mask) + stretch(0x00EE0086, picture)), &error))
        << error.toStdString();
    QTemporaryDir dir;
    const QString pdf = dir.path() + QStringLiteral("/page.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(200, 200), QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 200, 200), QColor(0, 0, 200));  // a blue page
        pic.Draw(painter, QRectF(0, 0, 200, 200));
    }
    ASSERT_EQ(QProcess::execute(pdftoppm, {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                            QStringLiteral("-singlefile"), pdf, dir.path() + QStringLiteral("/page")}),
              0);
    const QImage page(dir.path() + QStringLiteral("/page.png"));
    ASSERT_FALSE(page.isNull());
    // Within a few levels: the PDF renderer's colour conversion.
    auto near = [&](int x, int y, QColor want) {
        const QColor got = page.pixelColor(x, y);
        return std::abs(got.red() - want.red()) <= 6 && std::abs(got.green() - want.green()) <= 6 &&
               std::abs(got.blue() - want.blue()) <= 6;
    };
    EXPECT_TRUE(near(50, 50, QColor(255, 0, 0))) << "the picture where the mask is black";
    EXPECT_TRUE(near(150, 50, QColor(0, 0, 200))) << "the page where the mask is white";
    EXPECT_TRUE(near(50, 150, QColor(0, 0, 200)));
    EXPECT_TRUE(near(150, 150, QColor(0, 0, 200)));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A logo that cannot be drawn: the view says why, the configuration's preview
// shows it in words, and nothing fails.
TEST(LogoNotice, EveryReasonForABlankLogoIsToldInThePreview) {
    QTemporaryDir dir;
    const QString garbageWmf = dir.path() + QStringLiteral("/garbage.wmf");
    const QString emptyWmf = dir.path() + QStringLiteral("/empty.wmf");
    const QString garbagePng = dir.path() + QStringLiteral("/garbage.png");
    const QString cutEmf = dir.path() + QStringLiteral("/cut.emf");
    WriteFile(garbageWmf, QByteArray("this is not a metafile at all, just text"));
    WriteFile(emptyWmf, MetafileWithRecords(MetafileRecord(0x0209, LeBytes().u32(0).b)));
    WriteFile(garbagePng, QByteArray("\x89PNG\r\n\x1a\n broken", 16));
    QFile emf(Fixture("logo_vector.emf"));
    ASSERT_TRUE(emf.open(QIODevice::ReadOnly));
    WriteFile(cutEmf, emf.readAll().left(600));
    struct Case {
        QString path;
        LogoProblem problem;
        const char* says;  // in the Portuguese notice
    };
    const Case cases[] = {
        {dir.path() + QStringLiteral("/missing.wmf"), LogoProblem::kMissing, "não existe"},
        {garbageWmf, LogoProblem::kUnreadable, "não pode ser lido"},
        {cutEmf, LogoProblem::kUnreadable, "past the end"},
        {emptyWmf, LogoProblem::kNothingToDraw, "nada que o ZORV88 saiba desenhar"},
        {garbagePng, LogoProblem::kUnreadable, "não pode ser lido"},
        {Fixture("logo_picture.emf"), LogoProblem::kNone, ""},
    };
    CurrentUiTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        LogoView view;
        view.resize(330, 120);
        view.SetPath(c.path);
        EXPECT_EQ(view.Problem(), c.problem);
        EXPECT_EQ(view.HasPicture(), c.problem == LogoProblem::kNone);
        const QString notice = LogoNoticeText(texts, view.Problem(), c.path, view.ProblemDetail());
        if (c.problem == LogoProblem::kNone) {
            EXPECT_TRUE(notice.isEmpty());
            continue;
        }
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.says))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("fica vazia"))) << notice.toStdString();
        // Without a notice the box stays blank; with one, the text is drawn.
        const QImage blank = view.grab().toImage();
        view.SetNotice(notice);
        const QImage told = view.grab().toImage();
        EXPECT_EQ(blank.pixel(165, 60), blank.pixel(5, 5));
        EXPECT_NE(told, blank);
    }
}

// The advanced dialog's preview shows the notice for a logo it cannot draw
// and keeps the classic filter first, then adds the other picture kinds.
TEST(LogoNotice, AdvancedDialogPreviewAndChooser) {
    QTemporaryDir dir;
    PathMap paths(dir.path(), dir.path() + QStringLiteral("/C/ZORV88"));
    ConfigStore store{paths, QStringLiteral("C:\\ZORV88")};
    SystemConfig config{};
    store.Load(config);
    CurrentUiTexts texts;
    RecordingErrorDisplay errors;
    QString filter;
    QStringList answers = {dir.path() + QStringLiteral("/nothing.emf"), Fixture("logo_picture.wmf")};
    CamposIdHooks hooks;
    hooks.chooseLogo = [&](const QString&, const QString&, const QString& f) {
        filter = f;
        return answers.takeFirst();
    };
    TfrmCamposId dialog(config, store, paths, texts, errors, hooks);
    dialog.show();
    auto* preview = dialog.findChild<LogoView*>(QStringLiteral("imLogo"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Problem(), LogoProblem::kMissing) << "the default logo.wmf is not there";
    EXPECT_TRUE(preview->Notice().contains(QStringLiteral("logo.wmf"))) << preview->Notice().toStdString();
    auto* choose = dialog.findChild<QPushButton*>(QStringLiteral("btLogo"));
    choose->click();
    EXPECT_TRUE(filter.startsWith(
        QStringLiteral("All (*.bmp;*.wmf)|*.bmp;*.wmf|Bitmaps (*.bmp)|*.bmp|Metafiles (*.wmf)|*.wmf|")));
    for (const char* kind : {"*.emf", "*.png", "*.jpg", "*.jpeg"})
        EXPECT_TRUE(filter.contains(QLatin1String(kind))) << kind;
    EXPECT_TRUE(preview->Notice().contains(QStringLiteral("nothing.emf")));
    MaybeSave(dialog, QStringLiteral("advanced_logo_missing"));
    choose->click();
    EXPECT_TRUE(preview->HasPicture());
    EXPECT_TRUE(preview->Notice().isEmpty());
    MaybeSave(dialog, QStringLiteral("advanced_logo_picture_wmf"));
    EXPECT_TRUE(errors.Errors().isEmpty()) << "a notice in the box, never a message box";
}

}  // namespace
}  // namespace zorv
