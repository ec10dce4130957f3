// The exam print dialog: its boxes on activation, the lead list, and a
// print into a PDF file read back with pdfinfo/pdftotext.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/print_dialog_model.h"
#include "report/ui/print_dialog.h"
#include "report/ui/segment_window.h"
#include "report_fixture.h"

namespace zorv::report {
namespace {

using test::FixtureHeader;
using test::PdfPages;
using test::PdfText;
using test::WriteWorkingSet;

TEST(PrintDialogModel, BoxesFollowTheExamKind) {
    const PrintDialogState ex = ActivatePrintDialog(FixtureHeader(kExerciseTest), 0, true, true);
    EXPECT_TRUE(ex.checked.restOther && ex.checked.recording && ex.checked.pre && ex.checked.during && ex.checked.after);
    EXPECT_TRUE(ex.checked.results && ex.checked.histograms && ex.checked.graphs && ex.checked.report);
    EXPECT_TRUE(ex.exerciseBoxesEnabled);
    EXPECT_TRUE(ex.leadListEnabled);
    EXPECT_EQ(ex.leads.size(), 13);
    EXPECT_FALSE(ActivatePrintDialog(FixtureHeader(kExerciseTest), 0, true, false).checked.report);

    for (const ExamKind kind : {kRestingEcg, kOtherExam}) {
        const PrintDialogState s = ActivatePrintDialog(FixtureHeader(kind), 0, false, true);
        EXPECT_TRUE(s.checked.restOther && s.checked.recording) << int(kind);
        EXPECT_FALSE(s.exerciseBoxesEnabled || s.checked.pre || s.checked.during || s.checked.after) << int(kind);
        EXPECT_FALSE(s.checked.results || s.checked.histograms || s.checked.graphs || s.checked.report) << int(kind);
        EXPECT_FALSE(s.leadListEnabled) << int(kind);
    }
}

class PrintDialog : public ::testing::Test {
  protected:
    PrintDialogInput Input(const std::vector<test::SnapshotSpec>& specs, ExamKind kind = kExerciseTest) {
        WriteWorkingSet(dir_.filePath(QStringLiteral("TMP")), specs, kind);
        PrintDialogInput in;
        in.files = *FindExamFiles(dir_.filePath(QStringLiteral("TMP")));
        EXPECT_TRUE(LoadExamRecords(in.files, in.header, in.results, nullptr));
        return in;
    }
    QTemporaryDir dir_;
    RecordingErrorDisplay errors_;
};

TEST_F(PrintDialog, SavesTheChosenSectionsAsPdf) {
    TfrmImpExame dialog(Input({{2, 0}, {2, 1}, {2, 2}, {2, 3}}), errors_, PortugueseTexts());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZORV88 - Impressão de Exame"));
    EXPECT_FALSE(dialog.cbDerivGC->isEnabled());  // no GRAVA.D01
    const QString all = dir_.filePath(QStringLiteral("all.pdf"));
    ASSERT_TRUE(dialog.PrintToPdf(all));
    EXPECT_EQ(PdfPages(all), 4);
    EXPECT_EQ(errors_.Errors(), QStringList{PortugueseTexts().Text(36)});  // the recording is missing

    dialog.ckbDurante->setChecked(false);
    dialog.ckbGravacao->setChecked(false);
    const QString some = dir_.filePath(QStringLiteral("some.pdf"));
    ASSERT_TRUE(dialog.PrintToPdf(some));
    EXPECT_EQ(PdfPages(some), 3);
    EXPECT_FALSE(PdfText(some).contains(QStringLiteral("DURANTE ESFORÇO")));
    EXPECT_FALSE(QFile::exists(some + QStringLiteral(".part")));
    if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT")) {
        dialog.show();
        dialog.grab().save(qEnvironmentVariable("ZORV88_REPORT_OUT") + QStringLiteral("/dialog.png"));
    }
}

TEST_F(PrintDialog, RestingEcgDisablesTheExerciseSections) {
    TfrmImpExame dialog(Input({{2, 0}}, kRestingEcg), errors_, PortugueseTexts());
    EXPECT_FALSE(dialog.ckbPre->isEnabled());
    EXPECT_FALSE(dialog.ckbRelatorio->isChecked());
    EXPECT_TRUE(dialog.ckbRepouso->isChecked());
    EXPECT_FALSE(dialog.Sections().pre);
}

// "Fechar" and Esc close the dialog without printing.
TEST_F(PrintDialog, FecharAndEscClose) {
    const PrintDialogInput input = Input({{2, 0}});
    for (const bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "Fechar");
        TfrmImpExame dialog(input, errors_, PortugueseTexts());
        dialog.show();
        dialog.activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(dialog.btFechar);
        EXPECT_EQ(dialog.btFechar->text(), PortugueseTexts().Text(704));
        EXPECT_TRUE(dialog.btFechar->isVisible());
        if (esc) {
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            dialog.btFechar->click();
        }
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(errors_.Entries().empty());
}

// The registers that found no printer during the exam, alone and in their
// order, as the exam prints them: no cover, no summary pages, and a quick
// exercise register not linked to a data point is still there.
TEST_F(PrintDialog, RegistersAloneAsTheExamPrintsThem) {
    const PrintDialogInput input = Input({{2, 0}, {2, 1}, {2, 2, false, false}, {2, 3}});
    PrintJobInput job;
    job.files = input.files;
    job.header = input.header;
    job.results = input.results;
    job.registers = {2, 0};
    const QString pdf = dir_.filePath(QStringLiteral("registers.pdf"));
    ASSERT_TRUE(WriteJobPdf(pdf, ReportSettings{}, job, errors_, PortugueseTexts(), nullptr, nullptr));
    EXPECT_EQ(PdfPages(pdf), 2);
    EXPECT_TRUE(PdfText(pdf, 1).contains(QStringLiteral("DURANTE ESFORÇO")));
    EXPECT_TRUE(PdfText(pdf, 2).contains(QStringLiteral("ECG DE REPOUSO")));
    EXPECT_TRUE(errors_.Entries().empty());
    // A register whose file has gone is said and left out.
    ASSERT_TRUE(QFile::remove(input.files.SnapshotPath(2)));
    ASSERT_TRUE(WriteJobPdf(pdf, ReportSettings{}, job, errors_, PortugueseTexts(), nullptr, nullptr));
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_EQ(errors_.Errors(), QStringList{PortugueseTexts().Text(291) + QStringLiteral("EXM.002")});
}

TEST(SegmentWindow, ImprimeSharesTheSheetAndSaysWhenItWaits) {
    QTemporaryDir dir;
    auto printout = std::make_unique<SegmentPrintout>();
    printout->mode = SegmentMode::OneStrip;
    printout->stripLabel = QStringLiteral(" D2 ");
    for (int i = 0; i < kSegmentSamples; ++i) printout->data.samples[1][i] = static_cast<std::int16_t>((i / 150) % 2 ? 500 : 0);
    PageRenderer renderer(ReportSettings{}, FixtureHeader(kExerciseTest), PortugueseTexts());
    int documents = 0;
    SegmentPrinter printer(renderer, [&] {
        auto w = std::make_unique<QPdfWriter>(dir.filePath(QStringLiteral("s%1.pdf").arg(documents++)));
        return std::make_unique<ReportDocument>(std::move(w), true);
    });
    RecordingErrorDisplay errors;
    TfrmReport2 window(*printout, renderer, printer, errors, PortugueseTexts());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ZORV88 - ") + PortugueseTexts().Text(605));
    EXPECT_FALSE(window.btSalvar->isEnabled());
    // The preview shows the strip: dark pixels inside the page, no grid.
    int dark = 0;
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 900; ++x) dark += window.Preview().pixelColor(x, y).lightness() < 200 ? 1 : 0;
    EXPECT_GT(dark, 500);
    EXPECT_LT(dark, 20000);
    window.ImprimeClick();
    ASSERT_EQ(errors.Entries().size(), 1u);
    EXPECT_EQ(errors.Entries()[0].caption, PortugueseTexts().Text(47));
    EXPECT_EQ(errors.Entries()[0].text, PortugueseTexts().Text(694));
    EXPECT_TRUE(printer.Pending());
    if (qEnvironmentVariableIsSet("ZORV88_REPORT_OUT")) window.Preview().save(qEnvironmentVariable("ZORV88_REPORT_OUT") + QStringLiteral("/strip_preview.png"));
}

}  // namespace
}  // namespace zorv::report
