// TfrmAnaGrava on the offscreen platform: the page and marker follow the
// clicks and marks, the menus and buttons act on the analysis, the prints
// reach the document and "Salvar" writes the stand-alone record, and the
// window ends with the result of the button pressed. With ZORV88_SHOTS set
// the window (1:1 and 1:4 with a mark chosen) and the strip and 13-lead
// printouts are saved there; ZORV88_SHOTS_TMP names a working set (e.g. one
// left by `zorv88-tool exam run`) to show instead of the built one.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPdfWriter>
#include <QPageSize>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>

#include "analysis/ui/recording_analysis_window.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/ui/segment_window.h"

namespace zorv {
namespace {

// 13 files of a 150-s recording: a beat-like spike every second on a slow wave.
void WriteRecording(const QString& dir, int seconds) {
    for (int f = 0; f < 13; ++f) {
        QByteArray bytes(seconds * 600, '\0');
        for (int i = 0; i < seconds * 300; ++i) {
            const int phase = i % 300;
            const int v = static_cast<int>(150 * std::sin(i / 40.0)) + (phase < 6 ? (f + 1) * 400 : 0);
            bytes[2 * i] = char(v & 0xFF);
            bytes[2 * i + 1] = char((v >> 8) & 0xFF);
        }
        QFile out(QDir(dir).filePath(QStringLiteral("GRAVA.D%1").arg(f + 1, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QByteArray marks(1800, '\0');
    const char* labels[3] = {"REPOUSO", "2.5MPH-12.0%", "RECUPERA\xc7\xc3O"};
    const std::int32_t positions[3] = {0, 36000, 80000};
    for (int m = 0; m < 3; ++m) {
        char* e = marks.data() + 36 * m;
        std::memcpy(e, labels[m], std::strlen(labels[m]));
        std::memcpy(e + 14, "01", 2);
        std::memcpy(e + 17, "3", 1);
        std::memcpy(e + 20, " 95", 3);
        std::memcpy(e + 24, "130", 3);
        std::memcpy(e + 28, "85", 2);
        std::memcpy(e + 32, &positions[m], 4);
    }
    QFile f(QDir(dir).filePath(QStringLiteral("MARCA.001")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(marks);
}

struct WindowFixture {
    QTemporaryDir dir;
    QString workingSet;
    ExamHeader header{};
    ExamResults results{};
    RecordingErrorDisplay errors;
    QString pdf;
    int reached = 0;
    std::function<int(QDialog&)> runPrintout;

    explicit WindowFixture(int kind = kExerciseTest) {
        workingSet = dir.path();
        header.Tipo = static_cast<std::uint8_t>(kind);
        pdf = dir.filePath(QStringLiteral("out.pdf"));
    }
    std::unique_ptr<TfrmAnaGrava> Make(int setupMode = 0) {
        RecordingAnalysisContext a{WorkingSetRecording(workingSet), workingSet, header, results, PortugueseTexts(),
                                   errors};
        a.setupMode = setupMode;
        a.storeReached = [this](ExamResults&) { ++reached; };
        AnaGravaContext c{a, report::ReportSettings{}, [this] {
                              auto w = std::make_unique<QPdfWriter>(pdf);
                              w->setPageSize(QPageSize(QPageSize::A4));
                              w->setPageMargins(QMarginsF(0, 0, 0, 0));
                              return std::make_unique<report::ReportDocument>(std::move(w), true);
                          },
                          [this](int kind) { results.TipoRelatorio = static_cast<std::uint8_t>(kind + 10); },
                          [this](QDialog& d) { return runPrintout ? runPrintout(d) : int(QDialog::Rejected); }};
        return std::make_unique<TfrmAnaGrava>(c);
    }
};

int PdfPageCount(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray b = f.readAll();
    return static_cast<int>(b.count("/Type /Page\n") + b.count("/Type /Page\r"));
}

void Shot(QWidget& w, const char* name) {
    if (!qEnvironmentVariableIsSet("ZORV88_SHOTS")) return;
    w.grab().save(qEnvironmentVariable("ZORV88_SHOTS") + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

TEST(TfrmAnaGrava, PageMarksMenusAndPrints) {
    WindowFixture fx;
    ASSERT_NO_FATAL_FAILURE(WriteRecording(fx.workingSet, 150));
    auto w = fx.Make();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ZORV88 - Gravação"));
    EXPECT_EQ(w->grMarcas->rowCount(), 3);
    EXPECT_EQ(w->grMarcas->item(0, 1)->text(), QStringLiteral("REPOUSO"));
    EXPECT_EQ(w->grMarcas->horizontalHeaderItem(1)->text(), QStringLiteral("Estágio"));
    EXPECT_FALSE(w->btRelPadrao->isVisibleTo(w.get()));
    EXPECT_TRUE(w->btEncerrar->isVisibleTo(w.get()));
    EXPECT_FALSE(w->btEncerrar->toolTip().isEmpty());
    EXPECT_EQ(w->leadItems[12]->text(), QStringLiteral("MV5m"));
    EXPECT_TRUE(w->leadItems[12]->isChecked());

    // 1:1, a click in the middle of the first row selects from 00:00.
    w->ChooseScale(1);
    QTest::mouseClick(w->page, Qt::LeftButton, {}, QPoint(375, 10));
    EXPECT_EQ(w->Analysis().Selection(), 0);
    EXPECT_EQ(w->lbTime->text(), QStringLiteral("00:00"));
    QTest::mouseClick(w->page, Qt::RightButton, {}, QPoint(600, 100));
    EXPECT_EQ(w->Analysis().Selection(), 0) << "only the left button selects";
    EXPECT_TRUE(w->sbRows->isVisibleTo(w.get()));  // 150 s > 75 s a page at 1:1
    // A mark scrolls the page to it; the scroll bar follows.
    w->ChooseMark(2);
    EXPECT_EQ(w->Analysis().Selection(), 80000);
    EXPECT_EQ(w->sbRows->value(), w->Analysis().Row());
    EXPECT_EQ(w->lbTime->text(), QStringLiteral("02:13"));
    Shot(*w, "anagrava-1to1-mark");
    w->sbRows->setValue(0);
    EXPECT_EQ(w->Analysis().Row(), 0);
    w->ChooseScale(4);
    EXPECT_FALSE(w->sbRows->isVisibleTo(w.get()));
    w->ChooseMark(1);
    Shot(*w, "anagrava-1to4-mark");

    // Gain and lead menus act on the lead shown; a closed lead does nothing.
    w->ChooseLead(3);
    w->ChooseGain(1);
    EXPECT_EQ(w->Analysis().Lead(), 3);
    EXPECT_EQ(w->Analysis().Gain(3), 1);
    EXPECT_EQ(w->Analysis().Gain(12), 2);

    // "Esta Página" and "Tudo" (150 s at 1:4: one printed page of 22 min).
    w->PrintThisPage();
    EXPECT_EQ(PdfPageCount(fx.pdf), 1);
    w->ChooseScale(1);
    w->PrintAll();  // 82.5 s a printed page at 1:1: two pages
    EXPECT_EQ(PdfPageCount(fx.pdf), 2);

    // "Imprime 1 tira": the printout window on the strip; its "Imprime" keeps
    // the sheet open for more strips and says so.
    QString seen;
    fx.runPrintout = [&](QDialog& d) {
        auto& r2 = static_cast<report::TfrmReport2&>(d);
        seen = d.objectName() + QLatin1Char('/') + QString::number(r2.btSalvar->isEnabled());
        if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
            r2.Preview().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/anagrava-strip.png"));
        r2.ImprimeClick();
        return int(QDialog::Rejected);
    };
    fx.errors.Clear();
    w->PrintStrip();
    EXPECT_EQ(seen, QStringLiteral("TfrmReport2/0"));
    ASSERT_FALSE(fx.errors.Entries().empty());
    EXPECT_EQ(fx.errors.Entries().back().text, PortugueseTexts().Text(694));

    // "Salva/Imprime 13": "Salvar" answers yes, and the record is saved.
    fx.runPrintout = [&](QDialog& d) {
        auto& r2 = static_cast<report::TfrmReport2&>(d);
        EXPECT_TRUE(r2.btSalvar->isEnabled());
        if (qEnvironmentVariableIsSet("ZORV88_SHOTS"))
            r2.Preview().save(qEnvironmentVariable("ZORV88_SHOTS") + QStringLiteral("/anagrava-13.png"));
        r2.btSalvar->click();
        return d.result();
    };
    w->ChooseMark(1);
    fx.errors.Clear();
    w->PrintThirteen();
    const QString rga = QDir(fx.workingSet).filePath(QStringLiteral("01_00.RGA"));
    ASSERT_TRUE(QFileInfo::exists(rga));
    EXPECT_EQ(QFileInfo(rga).size(), 616 + 13 * 4500);
    ASSERT_EQ(fx.errors.Entries().size(), 1u);
    EXPECT_EQ(fx.errors.Entries()[0].text, QStringLiteral("Registro avulso salvo."));

    // Report buttons set the report kind and open their report.
    w->btRelLivre->click();
    EXPECT_EQ(fx.results.TipoRelatorio, 12);
}

TEST(TfrmAnaGrava, EndsWithTheButtonPressed) {
    struct Case {
        int kind, mode;
        const char* button;
        AnalysisResult result;
        int dialogResult;
        int reached;
    };
    const Case cases[] = {
        {kExerciseTest, 0, "btAvanca", AnalysisResult::Forward, QDialog::Accepted, 0},
        {kExerciseTest, 0, "btVolta", AnalysisResult::Back, QDialog::Rejected, 0},
        {kExerciseTest, 0, "btEncerrar", AnalysisResult::Finish, QDialog::Accepted, 1},
        {kExerciseTest, 1, "btEncerrar", AnalysisResult::Finish, QDialog::Accepted, 0},  // edited: nothing stored
    };
    for (const Case& c : cases) {
        WindowFixture fx(c.kind);
        ASSERT_NO_FATAL_FAILURE(WriteRecording(fx.workingSet, 5));
        auto w = fx.Make(c.mode);
        QPushButton* b = c.button == std::string("btAvanca")  ? w->btAvanca
                         : c.button == std::string("btVolta") ? w->btVolta
                                                              : w->btEncerrar;
        b->click();
        EXPECT_EQ(w->Result(), c.result) << c.button;
        EXPECT_EQ(w->result(), c.dialogResult) << c.button;
        EXPECT_EQ(fx.reached, c.reached) << c.button;
    }
}

// The window over a real recording, for a look at it (ZORV88_SHOTS_TMP).
TEST(TfrmAnaGrava, ScreenshotsOfAWorkingSet) {
    const QString tmp = qEnvironmentVariable("ZORV88_SHOTS_TMP");
    if (tmp.isEmpty() || !qEnvironmentVariableIsSet("ZORV88_SHOTS")) GTEST_SKIP() << "ZORV88_SHOTS_TMP not set";
    WindowFixture fx(kRestingEcg);
    fx.workingSet = tmp;
    auto w = fx.Make();
    w->show();
    w->ChooseScale(1);
    w->ChooseLead(1);
    w->ChooseMark(w->grMarcas->rowCount() - 1);
    QApplication::processEvents();
    Shot(*w, "real-1to1-mark");
    w->ChooseScale(4);
    QApplication::processEvents();
    Shot(*w, "real-1to4-mark");
}

}  // namespace
}  // namespace zorv
