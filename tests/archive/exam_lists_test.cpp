// The lists of previous and incomplete exams: which exams a selection
// lists, what completing an exam and allowing a change do to it, the folder
// a table row may name, and that a saved exam never loses its recording.

#include "archive/exam_lists.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "archive/archive_fixture.h"
#include "archive/exam_archive.h"
#include "archive/exam_archive_fixture.h"
#include "archive/patient_db.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

using test::FileBytes;

// ---- the selection -----------------------------------------------------------------

class ExamListsTest : public ExamArchiveTest {
  protected:
    // Saves one exam as a new folder and row.
    QString SaveOne(const char* number, const char* patient, const char* date, int tipo, int conclusoes,
                    const QString& indicacao) {
        // Resets header and results so that no field of the previous exam carries over. A fresh
        // state makes each call save a new folder and row instead of updating the last one.
        header = ExamHeader{};
        results = ExamResults{};
        SetFieldBytes(header.ExameN, number);
        SetFieldBytes(header.Paciente, patient);
        SetFieldBytes(header.Data, date);
        SetFieldBytes(header.Hora, "10:30");
        // Indicacao is the field that the physician part of the selection matches as a prefix.
        SetFieldText(header.Indicacao, indicacao);
        header.Tipo = static_cast<std::uint8_t>(tipo);
        // A Conclusoes of 1 marks the exam as concluded, which the incomplete-exam selection
        // leaves out.
        header.Conclusoes = conclusoes;
        results.NumRegistros = 3;
        currentPatient = 0;
        FillWorkingSet();
        state = ExamArchiveState{};
        auto ctx = Context();
        EXPECT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
        return state.examFolder;
    }
    // Collects exameN in list order, holding the number as typed ("1", not "0000000001").
    QStringList Numbers(const std::vector<ExamListEntry>& rows) {
        QStringList out;
        for (const auto& e : rows) out << e.exameN;
        return out;
    }
    // Three patients and five exams. Dates are ddmmyy, so exam 5 is 02/01/2000, one day after the
    // default 01/01/2000, while exam 1 (15/03/1999) falls before it. Exam 4 is concluded, so the
    // default list is 2, 3, 5.
    void MakeClinic() {
        SaveOne("1", "ANA LIMA", "150399", 2, 0, QStringLiteral("SILVA"));         // 1999: before the default date
        SaveOne("2", "ANA LIMA", "100524", 2, 0, QStringLiteral("D'ÁVILA"));       // a quote in the name
        SaveOne("3", "BRUNO REIS", "110524", 0, 0, QStringLiteral("SILVEIRA"));
        SaveOne("4", "BRUNO REIS", "120524", 2, 1, QStringLiteral("SILVA"));       // concluded
        SaveOne("5", "CARLA DIAS", "020100", 5, 0, QStringLiteral("DÁVILA"));
    }
};

TEST_F(ExamListsTest, TheSelectionListsTheIncompleteExamsAfterTheDateOfThePhysician) {
    MakeClinic();
    // Each case gives a date text, a physician text and the exam numbers expected from the whole
    // table.
    struct Case {
        const char* what;
        QString date;
        QString physician;
        QStringList expected;
    } cases[] = {
        {"the default date leaves out 1999 and the concluded exam", QString(), QString(), {"2", "3", "5"}},
        {"an untouched mask is the default date", QStringLiteral("  /  /    "), QString(), {"2", "3", "5"}},
        {"a later date", QStringLiteral("10/05/2024"), QString(), {"3"}},
        {"DATA compares as a date, not as text", QStringLiteral("01/02/1999"), QString(), {"1", "2", "3", "5"}},
        {"a physician beginning with * is ignored", QString(), QStringLiteral("*SILVA"), {"2", "3", "5"}},
        {"a physician is a prefix, ignoring case", QStringLiteral("01/01/1990"), QStringLiteral("silv"), {"1", "3"}},
        {"a quote in the physician is a character", QString(), QStringLiteral("D'ÁVILA"), {"2"}},
        {"a quote never closes the text", QString(), QStringLiteral("D') OR (Conclusoes = 1"), {}},
    };
    // Worked case: with 01/01/1990 and "silv", exams 1 (SILVA) and 3 (SILVEIRA) match, and 4
    // (SILVA) is dropped as concluded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto filter = IncompleteExamsFilter(c.date, c.physician);
        ASSERT_TRUE(filter.has_value());
        // Passing nullopt as the patient lists across all patients.
        EXPECT_EQ(Numbers(ListExams(db, *filter, std::nullopt)), c.expected);
    }
}

TEST(ExamListsSelection, AnImpossibleDateIsRefused) {
    // Rejects day 31 in February, 29 February in the non-leap 2023, day 0, month 13, one-digit
    // fields, a two-digit year and letters.
    for (const char* bad : {"31/02/2020", "29/02/2023", "00/01/2020", "12/13/2020", "1/1/2020", "01/01/20", "ab/cd/efgh"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IncompleteExamsFilter(QString::fromLatin1(bad), QString()).has_value());
    }
    // 2024 is a leap year, so its 29 February passes.
    EXPECT_TRUE(IncompleteExamsFilter(QStringLiteral("29/02/2024"), QString()).has_value());
    // An empty date becomes 01/01/2000, the quote is doubled inside the literal, and a trailing *
    // makes the physician a prefix.
    EXPECT_EQ(*IncompleteExamsFilterText(QString(), QStringLiteral("O'HARA")),
              QStringLiteral("(Conclusoes = 0) AND (Data > '01/01/2000') AND (Indicacao = 'O''HARA*')"));
}

TEST_F(ExamListsTest, RowsCarryTheKindTextAndThePatientsName) {
    MakeClinic();
    const auto ana = db.FindPatientByName(QStringLiteral("ANA LIMA"));
    ASSERT_TRUE(ana);
    // An empty filter together with a patient id limits the rows to that patient's exams.
    const auto rows = ListExams(db, {}, db.PatientId(*ana));
    ASSERT_EQ(Numbers(rows), (QStringList{"1", "2"}));
    // The stored date 100524 is shown as 10/05/24.
    EXPECT_EQ(rows[1].data, QStringLiteral("10/05/24"));
    EXPECT_EQ(rows[1].nome, QStringLiteral("ANA LIMA"));
    EXPECT_EQ(rows[1].arquivo, QStringLiteral("0000000002_ANA LIMA"));
    // Kinds 2 and 3 share "T.E. ", and every text ends in a space.
    EXPECT_EQ(ExamKindListText(0), QStringLiteral("ECG "));
    EXPECT_EQ(ExamKindListText(5), QStringLiteral("OUT "));
    EXPECT_EQ(ExamKindListText(2), QStringLiteral("T.E. "));
    EXPECT_EQ(ExamKindListText(3), QStringLiteral("T.E. "));
}

// ---- the folder of a row -------------------------------------------------------------

TEST(ExamListsFolder, ArquivoNamesOneFolderOfTheRootOrNothing) {
    // Only the name is checked, so this root need not exist.
    const QString root = QStringLiteral("/data/C/ZORVDAT/EXAMES");
    struct Case {
        const char* arquivo;
        bool accepted;
    } cases[] = {
        {"0000000012_MARIA SOUZA", true}, {"0000000012_MARIA SOUZA_1", true}, {"..\\x", false},
        {"../x", false},  {"..", false},  {".", false},  {"", false},  {"a/b", false},  {"a\\b", false},
        {"C:x", false},   {"CON", false}, {".0000000012_X.saving-HOST-12", false},
    };
    // An accepted name must resolve to a folder directly inside root. The rejected ones use parent
    // steps, either separator, a drive prefix, the device name CON, empty or dot names, or a
    // dot-prefixed temporary saving name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arquivo);
        const auto folder = ExamFolderOfRow(root, QString::fromLatin1(c.arquivo));
        EXPECT_EQ(folder.has_value(), c.accepted);
        if (folder) {
            EXPECT_EQ(QFileInfo(*folder).absolutePath(), root);
        }
    }
}

// ---- completing -------------------------------------------------------------------------

struct Script {
    // The n-th report window shown gets reports[n-1], and any window past the end of the list
    // answers Ok.
    std::vector<StepAnswer> reports;  // answers of the report windows in turn
    ConclusionReply reply = ConclusionReply::Yes;
    bool reviewEnds = true;
    // False makes loadAll fail, so completion stops before any window is shown.
    bool loads = true;
    std::vector<ReportStep> shown;
    std::vector<int> modes;
    int loadsDone = 0;
    int reviews = 0;
    bool asked = false;

    // Every hook captures this, so the Script must stay alive and in place for as long as the
    // returned hooks are used.
    CompletionHooks Hooks() {
        CompletionHooks h;
        h.loadAll = [this] {
            ++loadsDone;
            return loads;
        };
        h.setMode = [this](int m) { modes.push_back(m); };
        h.runReview = [this] {
            ++reviews;
            return reviewEnds;
        };
        h.showReport = [this](ReportStep s) {
            shown.push_back(s);
            // Zero-based index of this call, used to pick its answer.
            const std::size_t i = shown.size() - 1;
            return i < reports.size() ? reports[i] : StepAnswer::Ok;
        };
        h.askConclusion = [this] {
            asked = true;
            return reply;
        };
        return h;
    }
};

TEST(ExamCompletion, EachWayOfCompletingEndsAsTheListExpects) {
    using R = ReportStep;
    // tipoRelatorio -1 means the preset 7 is expected to be left unchanged.
    struct Case {
        const char* what;
        int tipo;
        CompletionVia via;
        std::vector<StepAnswer> reports;
        ConclusionReply reply;
        bool reviewEnds;
        bool completed;
        int conclusoes;
        int tipoRelatorio;  // -1: unchanged (7)
        std::vector<ReportStep> shown;
    } cases[] = {
        {"text report, Yes: leaves the list", 2, CompletionVia::Text, {}, ConclusionReply::Yes, true, true, 1, 0,
         {R::TextReport}},
        {"text report, No: stays listed", 2, CompletionVia::Text, {}, ConclusionReply::No, true, true, 0, 0,
         {R::TextReport}},
        {"text report cancelled: nothing asked", 2, CompletionVia::Text, {StepAnswer::Cancel}, ConclusionReply::Yes,
         true, false, 0, 0, {R::TextReport}},
        {"free report closed: asked whatever its result", 2, CompletionVia::Free, {StepAnswer::Cancel},
         ConclusionReply::Closed, true, true, 1, 2, {R::FreeReport}},
        {"standard pages with a step back", 2, CompletionVia::Standard,
         {StepAnswer::Ok, StepAnswer::Cancel, StepAnswer::Ok, StepAnswer::Ok, StepAnswer::Ok}, ConclusionReply::Yes,
         true, true, 1, 1, {R::StandardPage1, R::StandardPage2, R::StandardPage1, R::StandardPage2, R::StandardPage3}},
        {"standard pages cancelled on the first", 2, CompletionVia::Standard, {StepAnswer::Cancel},
         ConclusionReply::Yes, true, false, 0, 1, {R::StandardPage1}},
        {"resting ECG goes to its results form", 0, CompletionVia::Text, {}, ConclusionReply::Yes, true, true, 1, -1,
         {R::RestingResults}},
        {"details reaching the end", 2, CompletionVia::Details, {}, ConclusionReply::Yes, true, true, 0, -1, {}},
        {"details cancelled", 2, CompletionVia::Details, {}, ConclusionReply::Yes, false, false, 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExamHeader h{};
        ExamResults r{};
        h.Tipo = static_cast<std::uint8_t>(c.tipo);
        // Preset to 7 so that a case leaving it untouched can be told from one that sets 0, 1 or
        // 2.
        r.TipoRelatorio = 7;
        Script s;
        s.reports = c.reports;
        s.reply = c.reply;
        s.reviewEnds = c.reviewEnds;
        // Every way runs in mode 1, and only Details runs the review, once.
        const CompletionOutcome out = CompleteExam(c.via, h, r, s.Hooks());
        EXPECT_TRUE(out.loaded);
        EXPECT_EQ(out.completed, c.completed);
        EXPECT_EQ(h.Conclusoes, c.conclusoes);
        EXPECT_EQ(r.TipoRelatorio, c.tipoRelatorio < 0 ? 7 : c.tipoRelatorio);
        EXPECT_EQ(s.shown, c.shown);
        EXPECT_EQ(s.modes, std::vector<int>{1}) << "completing runs in set-up mode 1";
        EXPECT_EQ(s.reviews, c.via == CompletionVia::Details ? 1 : 0);
    }
}

TEST(ExamCompletion, AFolderThatDoesNotLoadIsNeitherShownNorCompleted) {
    ExamHeader h{};
    ExamResults r{};
    Script s;
    s.loads = false;
    // Loading failed, so no window is shown and no conclusion is asked.
    const CompletionOutcome out = CompleteExam(CompletionVia::Text, h, r, s.Hooks());
    EXPECT_FALSE(out.loaded);
    EXPECT_FALSE(out.completed);
    EXPECT_TRUE(s.shown.empty());
    EXPECT_FALSE(s.asked);
}

TEST(ExamCompletion, AllowingAChangeAskedNoChangesNothingAndYesReopensTheExam) {
    struct Case {
        const char* what;
        int tipo;
        bool yes;
        bool completed;
        int conclusoes;
    } cases[] = {
        {"No changes nothing", 2, false, false, 1},
        {"Yes reopens an exercise test", 2, true, true, 0},
        {"Yes on an other exam concludes it again", 5, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExamHeader h{};
        h.Tipo = static_cast<std::uint8_t>(c.tipo);
        // Starts concluded, so the cases show whether Yes reopens the exam.
        h.Conclusoes = 1;
        SetFieldBytes(h.Responsavel, "PAULO MENDES");
        // Kept so that the No case can be compared byte for byte.
        const ExamHeader before = h;
        QString asked;
        Script s;
        const CompletionOutcome out = AllowExamChange(
            h,
            [&](const QString& title, const QString& text) {
                asked = title + QLatin1Char('|') + text;
                return c.yes;
            },
            PortugueseTexts(), s.Hooks());
        // The title and question come from the Portuguese texts, with "Dr" put straight before
        // Responsavel.
        EXPECT_EQ(asked, QStringLiteral("Permitir Alteração de Exame|Responsável: DrPAULO MENDES autoriza modificar este exame?"));
        EXPECT_EQ(out.completed, c.completed);
        EXPECT_EQ(h.Conclusoes, c.conclusoes);
        // No leaves everything alone. Yes loads every file, runs mode 1 then mode 2 and one
        // review, and leaves Conclusoes at 0 for an exercise test but at 1 for kind 5.
        if (!c.yes) {
            EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
            EXPECT_EQ(s.loadsDone, 0) << "nothing is loaded";
            EXPECT_TRUE(s.modes.empty());
        } else {
            EXPECT_EQ(s.loadsDone, 1) << "every file is loaded before the edit";
            EXPECT_EQ(s.modes, (std::vector<int>{1, 2}));
            EXPECT_EQ(s.reviews, 1);
        }
    }
}

// ---- the preview's snapshot ---------------------------------------------------------------

TEST(ExamPreviewChoice, TheLastNonRecoveryPointWithASnapshotOrSnapshotZero) {
    const QByteArray recovery = "RECUPERA\xC7\xC3O";
    ExamHeader h{};
    ExamResults r{};
    h.Tipo = 2;
    r.NumRegistros = 5;
    r.NumGraf = 5;
    // Points 3 and 4 carry the recovery label, the same bytes as recovery.
    const char* labels[] = {"REPOUSO", "ESTAGIO 1", "ESTAGIO 2", "RECUPERA\xC7\xC3O", "RECUPERA\xC7\xC3O"};
    // Point 2 has no snapshot (-1). The last point that is neither recovery nor unlinked is point
    // 1, so both the snapshot and the data point are 1.
    const int ecg[] = {0, 1, -1, 3, 4};
    for (int k = 0; k < 5; ++k) {
        DataPoint p(r, k);
        SetFieldBytes(p.Fase(), labels[k]);
        p.SetEcg(ecg[k]);
    }
    const PreviewChoice c = ChoosePreviewSnapshot(h, r, recovery);
    EXPECT_EQ(c.snapshot, 1);
    EXPECT_EQ(c.dataPoint, 1);

    // A resting ECG always takes snapshot 0 with no data point, and clears every point's link in r
    // itself.
    h.Tipo = 0;  // a resting ECG: snapshot 0, the links cleared in memory
    const PreviewChoice z = ChoosePreviewSnapshot(h, r, recovery);
    EXPECT_EQ(z.snapshot, 0);
    EXPECT_EQ(z.dataPoint, -1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(DataPoint(r, k).Ecg(), -1);
}

// ---- the recording survives ------------------------------------------------------------------

TEST_F(ExamListsTest, BrowsingLeavesTheLastExamAndASaveAfterAnEditKeepsTheRecording) {
    const QString a = SaveOne("7", "ANA LIMA", "100524", 2, 0, QString());
    const QString b = SaveOne("8", "ANA LIMA", "110524", 2, 0, QString());
    const QString c = SaveOne("9", "ANA LIMA", "120524", 2, 1, QString());
    // Collects the recording files (.GCA and .RGA) of a folder by name.
    auto gca = [](const QString& folder) {
        std::map<QString, QByteArray> out;
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*.GCA"), QStringLiteral("*.RGA")}, QDir::Files))
            out[f] = FileBytes(QDir(folder).filePath(f));
        return out;
    };
    const auto before = gca(c);
    // 14 is the 13 leads copied by a save with Salvar set, plus TRECHO1.RGA.
    ASSERT_EQ(before.size(), 14u);

    // Three exams browsed as the preview loads them: the third is in memory,
    // without its recording.
    state = ExamArchiveState{};
    // Loads each folder as the preview does and points state at it, so the third exam ends up in
    // memory as the one a save would update.
    for (const QString& folder : {a, b, c}) {
        auto ctx = Context();
        ASSERT_TRUE(LoadExamFolder(ctx, folder, LoadFiles::WithoutRecordings).loaded);
        state.examFolder = folder;
    }
    EXPECT_EQ(FieldText(header.ExameN), QStringLiteral("9"));
    // The leads are not brought into TMP, but the snapshots are.
    EXPECT_FALSE(QFileInfo::exists(QDir(tmp).filePath("GRAVA.D01")));
    EXPECT_TRUE(QFileInfo::exists(QDir(tmp).filePath("EXM.002")));

    // An edit saved from there: nothing replaces the recording, so it stays.
    header.Conclusoes = 0;
    auto ctx = Context();
    // TMP holds no GRAVA files, so the save replaces none of the folder's leads.
    ASSERT_EQ(SaveExam(ctx, state), SaveOutcome::Saved);
    EXPECT_EQ(gca(c), before);

    // Loaded whole and saved again with the 13th lead only: the other leads
    // are kept, the 13th replaced by the same bytes.
    ASSERT_TRUE(LoadExamFolder(ctx, c, LoadFiles::All).loaded);
    // Salvar is false, so only GRAVA.D13 is copied. It carries the same bytes, and the other
    // twelve leads are kept.
    auto only13 = Context(false);
    ASSERT_EQ(SaveExam(only13, state), SaveOutcome::Saved);
    EXPECT_EQ(gca(c), before);
}

}  // namespace
}  // namespace zorv
