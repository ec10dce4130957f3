// The exam print dialog: its boxes on activation, the lead list, and a
// print into a PDF file read back with pdfinfo/pdftotext.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "report/print_dialog_model.h"
#include "report/ui/print_dialog.h"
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

}  // namespace
}  // namespace zorv::report
