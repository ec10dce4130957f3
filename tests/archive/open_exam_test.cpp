// Opening an exam: the folder selection of the open dialog, where its list
// stands on each showing, and the review sequence of each exam kind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "archive/open_exam_selection.h"
#include "archive/review_sequence.h"

namespace zorv {
namespace {

TEST(OpenExamSelection, PatternsFromTheBoxes) {
    struct Case {
        const char* exam;
        const char* patient;
        const char* examPattern;
        const char* patientPattern;
    } cases[] = {
        {"", "", "??????????", "???"},
        {"12", "ma", "0000000012", "MA?"},
        {"ab1", "mariana", "0000000AB1", "MAR"},
        {"1234567890", "?", "1234567890", "???"},
    };
    for (const Case& c : cases) {
        const auto s = MakeExamFolderSelection(QString::fromUtf8(c.exam), QString::fromUtf8(c.patient));
        EXPECT_EQ(s.exam, QString::fromUtf8(c.examPattern)) << c.exam;
        EXPECT_EQ(s.patient, QString::fromUtf8(c.patientPattern)) << c.patient;
    }
}

TEST(OpenExamSelection, FoldersMatchByNumberAndAccentFoldedLetters) {
    const QStringList folders = {
        QString::fromUtf8("0000000012_MARIA SOUZA"),  QString::fromUtf8("0000000012_MARIA SOUZA_1"),
        QString::fromUtf8("0000000013_ÂNGELA LIMA"), QString::fromUtf8("0000000014_joão silva"),
        QString::fromUtf8("0000000015_ÉRICO"),       QString::fromUtf8("0000000016_ÇÃO"),
        QString::fromUtf8("0000000017_Ÿÿý"),         QString::fromUtf8("0000000018_A"),
        QString::fromUtf8("OUTRA PASTA"),
    };
    struct Case {
        const char* exam;
        const char* patient;
        QStringList expected;
    } cases[] = {
        {"12", "", {folders[0], folders[1]}},
        {"", "ANG", {folders[2]}},
        {"", "JOA", {folders[3]}},
        {"", "eri", {folders[4]}},
        {"", "CAO", {folders[5]}},
        {"", "YYY", {folders[6]}},
        {"", "A", {folders[2], folders[7]}},  // "A??": first letter only
        {"13", "MAR", {}},
        {"", "", folders},
    };
    for (const Case& c : cases) {
        const auto s = MakeExamFolderSelection(QString::fromUtf8(c.exam), QString::fromUtf8(c.patient));
        EXPECT_EQ(FilterExamFolders(folders, s), c.expected) << c.exam << "/" << c.patient;
    }
}

TEST(OpenExamSelection, WhereTheListStands) {
    QTemporaryDir dir;
    const QString root = dir.filePath("EXAMES");
    const QString exam = root + "/0000000001_ANA";
    QDir().mkpath(exam);
    QDir().mkpath(root + "/OUTRA");

    auto first = OpenDialogFolder(true, exam, root);
    EXPECT_EQ(first.folder, root);
    EXPECT_TRUE(first.resetBoxes);
    // A folder without a header stays; one holding an exam moves up and reselects.
    auto plain = OpenDialogFolder(false, root + "/OUTRA", root);
    EXPECT_EQ(plain.folder, root + "/OUTRA");
    EXPECT_FALSE(plain.reselect);
    QFile f(exam + "/1.ros");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto up = OpenDialogFolder(false, exam, root);
    EXPECT_EQ(QDir(up.folder).canonicalPath(), QDir(root).canonicalPath());
    EXPECT_TRUE(up.reselect);
    // A folder that is gone (removed media) goes back to the root with the boxes reset.
    auto gone = OpenDialogFolder(false, dir.filePath("MEDIA/EXAMES"), root);
    EXPECT_EQ(gone.folder, root);
    EXPECT_TRUE(gone.resetBoxes);
}

using S = ReviewStep;

TEST(ReviewSequence, TransitionsPerKind) {
    const ReviewTransition end{S::End, false, false};
    auto to = [](S s) { return ReviewTransition{s, false, false}; };
    const ReviewTransition medidas{S::Medidas, true, false};
    const ReviewTransition regview{S::RegView, false, true};
    struct Case {
        int kind, snapshots, points;
        S step;
        bool ok;
        ReviewTransition next;
    } cases[] = {
        // Resting ECG.
        {0, 0, 0, S::DadosPaciente, false, end},
        {0, 0, 0, S::DadosPaciente, true, to(S::AnaGrava)},
        {0, 2, 0, S::AnaGrava, true, medidas},
        {0, 0, 0, S::AnaGrava, true, to(S::ResultR)},
        {0, 2, 0, S::ResultR, false, medidas},
        {0, 0, 0, S::ResultR, false, to(S::AnaGrava)},
        {0, 2, 0, S::ResultR, true, end},
        // Exercise test.
        {2, 0, 0, S::DadosEx1, false, end},
        {2, 3, 0, S::AnaGrava, true, medidas},
        {2, 3, 4, S::AnaGrava, true, regview},
        {2, 0, 0, S::AnaGrava, true, to(S::ResultT)},
        {2, 0, 4, S::AnaGrava, true, regview},
        {2, 3, 0, S::AnaGrava, false, to(S::DadosEx1)},
        {2, 3, 0, S::Medidas, false, to(S::AnaGrava)},
        {2, 3, 4, S::RegView, false, to(S::AnaGrava)},
        {2, 3, 0, S::ResultT, false, medidas},
        {2, 0, 0, S::ResultT, false, to(S::AnaGrava)},
        {2, 3, 4, S::ResultT, false, regview},
        {2, 3, 4, S::ResultT, true, to(S::Calculos)},
        {2, 3, 4, S::Calculos, false, to(S::ResultT)},
        {2, 3, 4, S::Calculos, true, end},
        // Other exam.
        {5, 0, 0, S::Outros, false, end},
        {5, 0, 0, S::Outros, true, to(S::DadosPaciente)},
        {5, 0, 0, S::DadosPaciente, true, to(S::DadosEx2)},
        {5, 0, 0, S::DadosEx2, true, to(S::AnaGrava)},
        {5, 0, 0, S::AnaGrava, true, end},
        {5, 1, 0, S::AnaGrava, true, medidas},
        {5, 1, 0, S::Medidas, true, end},
        {5, 1, 0, S::Medidas, false, to(S::AnaGrava)},
        // Unknown kinds show nothing.
        {7, 1, 1, S::AnaGrava, true, end},
    };
    for (const Case& c : cases) {
        const ReviewFacts facts{c.kind, c.snapshots, c.points};
        EXPECT_EQ(NextReviewStep(c.step, c.ok, facts), c.next)
            << "kind " << c.kind << " from " << ReviewStepWindow(c.step) << (c.ok ? " OK" : " Cancel");
    }
    EXPECT_EQ(FirstReviewStep({2, 0, 0}).next, S::DadosEx1);
    EXPECT_EQ(FirstReviewStep({5, 0, 0}).next, S::Outros);
    EXPECT_EQ(FirstReviewStep({0, 0, 0}).next, S::DadosPaciente);
    EXPECT_EQ(FirstReviewStep({9, 0, 0}).next, S::End);
}

TEST(ReviewSequence, RunsWindowsUntilTheEnd) {
    // An exercise test with snapshots and no points, the operator going back once from the results.
    std::vector<std::string> shown;
    std::vector<bool> answers = {true, true, true, false, true, true, true};
    std::size_t next = 0;
    const int n = RunReview({2, 3, 0}, [&](const ReviewTransition& t) {
        shown.push_back(ReviewStepWindow(t.next));
        return answers.at(next++);
    });
    EXPECT_EQ(n, 7);
    EXPECT_EQ(shown, (std::vector<std::string>{"TfrmDadosEx1", "TfrmAnaGrava", "TfrmMedidas", "TfrmResultT",
                                               "TfrmMedidas", "TfrmResultT", "TfrmCalculos"}));
}

}  // namespace
}  // namespace zorv
