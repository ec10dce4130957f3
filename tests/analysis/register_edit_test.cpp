// The register viewer's working copy without a window: deletions and
// exclusions with their one-step undo, cancelling all, digit-only edits,
// the selection rules, and the commit question's three answers with the
// snapshot headers they rewrite (checked by byte layout).

#include "analysis/register_edit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "common/byte_record.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "snapshot_bytes.h"
#include "unpacked.h"

namespace zorv {
namespace {

using test::GetText;
using test::ReadBytes;
using test::SnapshotBytes;
using test::Unpacked;
using test::WriteBytes;

// All text lookups use the Portuguese table; text 293 is used below as a recovery phase label.
const UiTextTable& T() { return PortugueseTexts(); }

// n points: point k has label "E<k>", rate 100 + k, snapshot k (or -1 for
// the odd ones when `gaps`).
std::unique_ptr<ExamResults> Record(int n, bool gaps = false) {
    auto r = std::make_unique<ExamResults>();
    // The record is zeroed, then every primary (33) and extra (8) snapshot link is set to -1, so
    // unused slots and gaps read as linking no snapshot.
    std::memset(r.get(), 0, sizeof *r);
    for (int k = 0; k < 33; ++k) r->GrafECG[k] = -1;
    for (int k = 0; k < 8; ++k) r->GrafECG2[k] = -1;
    for (int k = 0; k < n; ++k) {
        // DataPoint k addresses point k whether it sits in the primary arrays or the extra ones.
        DataPoint d(*r, k);
        SetFieldBytes(d.Fase(), std::string("E") + std::to_string(k));
        SetFieldBytes(d.FC(), std::to_string(100 + k));
        SetFieldBytes(d.PS(), "120");
        SetFieldBytes(d.PD(), "080");
        // With gaps, odd points get -1; e.g. Record(5, true) links snapshots 0, 2 and 4 only.
        d.SetEcg(gaps && k % 2 ? -1 : k);
    }
    r->NumGraf = static_cast<std::int16_t>(n);
    // The snapshot count follows the point count but is capped at 40.
    r->NumRegistros = static_cast<std::int16_t>(std::min(n, 40));
    return r;
}

QByteArray Label(const RegisterEdit& e, int k) { return e.Point(k).label; }

TEST(RegisterEdit, EachDeletionIsUndoneWithPointLinkMarkAndCount) {
    enum Op { Delete, Exclude, DeleteBoth, ExcludeBoth };
    struct Case {
        Op op;
        int arg;
        RegisterUndo kind;
        int countAfter;
        // excludedAfter tells whether snapshot 3 should be marked excluded after the operation.
        bool excludedAfter;  // snapshot 3
    } cases[] = {
        {Delete, 3, RegisterUndo::Deletion, 5, false},
        {Exclude, 3, RegisterUndo::Exclusion, 6, true},
        {DeleteBoth, 3, RegisterUndo::Both, 5, true},
        {ExcludeBoth, 3, RegisterUndo::Both, 5, true},
    };
    for (const Case& c : cases) {
        auto r = Record(6);
        // Point 3 is marked edited so the test can check that the undo brings back the mark along
        // with the point.
        DataPoint(*r, 3).SetAlterado(kMarkU);
        RegisterEdit e(*r);
        EXPECT_FALSE(e.CanUndo());
        switch (c.op) {
            case Delete: EXPECT_TRUE(e.DeletePoint(c.arg)); break;
            case Exclude: EXPECT_TRUE(e.ExcludeSnapshot(c.arg)); break;
            case DeleteBoth: EXPECT_TRUE(e.DeletePointAndSnapshot(c.arg)); break;
            case ExcludeBoth: EXPECT_TRUE(e.ExcludeSnapshotAndPoints(c.arg)); break;
        }
        EXPECT_EQ(e.UndoKind(), c.kind);
        EXPECT_TRUE(e.Pending());
        EXPECT_TRUE(e.CanCancelAll());
        EXPECT_EQ(e.Count(), c.countAfter);
        EXPECT_EQ(e.Excluded(3), c.excludedAfter);
        // When a point was removed, point 4 has moved to index 3 and carries its snapshot link 4
        // with it.
        if (c.countAfter == 5) {
            EXPECT_EQ(Label(e, 3), "E4");  // later points moved down
            EXPECT_EQ(e.Ecg(3), 4);
        }
        EXPECT_TRUE(e.Undo());
        EXPECT_FALSE(e.CanUndo());
        EXPECT_EQ(e.Count(), 6);
        EXPECT_EQ(Label(e, 3), "E3");
        EXPECT_EQ(e.Ecg(3), 3);
        EXPECT_TRUE(e.Point(3).edited);
        EXPECT_FALSE(e.Excluded(3));
        // A second Undo fails, since only the last step is kept.
        EXPECT_FALSE(e.Undo()) << "one level only";
        // The record itself was never touched.
        EXPECT_EQ(Unpacked(r->NumGraf), 6);
        // Operations change only the working copy; the record keeps 6 points and no exclusion
        // mark.
        EXPECT_EQ(r->RegistroExcluido[3], 0);
    }
}

TEST(RegisterEdit, DeletionMovesExtraPointsAcrossThePrimaryBoundary) {
    // With 35 points, points 0 to 31 fill the primary arrays and points 32 to 34 the extra ones.
    auto r = Record(35);
    RegisterEdit e(*r);
    ASSERT_TRUE(e.DeletePoint(5));
    EXPECT_EQ(e.Count(), 34);
    EXPECT_EQ(Label(e, 31), "E32");
    // Deleting point 5 shifts the primary arrays, and E32 with its link 32 crosses from the first
    // extra slot into primary index 31.
    EXPECT_EQ(Unpacked(e.Working().GrafECG[31]), 32);
    EXPECT_EQ(QByteArray(e.Working().GrafFase2[0]), "E33");
    EXPECT_EQ(QByteArray(e.Working().GrafFase2[1]), "E34");
    // The count fell to 34, so the third extra slot is cleared.
    EXPECT_EQ(e.Working().GrafFase2[2][0], 0);
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Count(), 35);
    EXPECT_EQ(Label(e, 32), "E32");
    EXPECT_EQ(Label(e, 5), "E5");
}

TEST(RegisterEdit, ExcludedSnapshotLeavesTheListUntilCancelAll) {
    auto r = Record(4);
    RegisterEdit e(*r);
    EXPECT_EQ(e.VisibleSnapshots(4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(e.ExcludeSnapshot(2));
    EXPECT_FALSE(e.ExcludeSnapshot(2)) << "already excluded";
    EXPECT_EQ(e.VisibleSnapshots(4), (std::vector<int>{0, 1, 3}));
    // This deletion replaces the exclusion as the undo step, so the undo below restores point 0
    // and the exclusion stays.
    EXPECT_TRUE(e.DeletePoint(0));  // a second deletion: undo keeps only this one
    e.Undo();
    EXPECT_EQ(e.VisibleSnapshots(4), (std::vector<int>{0, 1, 3}));
    // CancelAll reloads the working copy from the untouched record, which brings back excluded
    // snapshots and clears the pending and undo states.
    e.CancelAll(*r);
    EXPECT_EQ(e.VisibleSnapshots(4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(e.Pending());
    EXPECT_FALSE(e.CanUndo());
    EXPECT_FALSE(e.CanCancelAll());
}

TEST(RegisterEdit, EditsTakeUpToThreeDigitsAndMarkThePoint) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {{"150", true}, {"95", true}, {"", true}, {"1a0", false}, {"1500", false},
                 {"-10", false}, {" 90", false}, {"9.5", false}};
    for (const Case& c : cases) {
        auto r = Record(3);
        RegisterEdit e(*r);
        EXPECT_EQ(e.Edit(1, RegisterColumn::FC, QString::fromLatin1(c.text)), c.accepted) << c.text;
        EXPECT_EQ(e.Pending(), c.accepted) << c.text;
        EXPECT_EQ(e.Point(1).edited, c.accepted) << c.text;
        EXPECT_EQ(e.Point(1).fc, c.accepted ? QByteArray(c.text) : QByteArray("101")) << c.text;
    }
    auto r = Record(3);
    RegisterEdit e(*r);
    EXPECT_TRUE(e.Edit(2, RegisterColumn::PS, QStringLiteral("140")));
    EXPECT_TRUE(e.Edit(2, RegisterColumn::PD, QStringLiteral("90")));
    EXPECT_EQ(e.Point(2).ps, "140");
    EXPECT_EQ(e.Point(2).pd, "90");
    // Index 3 is one past the last of the three points.
    EXPECT_FALSE(e.Edit(3, RegisterColumn::FC, QStringLiteral("80"))) << "beyond the count";
    // Editing is not a deletion: nothing to undo.
    EXPECT_FALSE(e.CanUndo());
}

TEST(RegisterEdit, SelectionRulesAndTheFirstSelectedPoint) {
    // Points 1 and 3 link no snapshot, and point 4 is relabelled with recovery text 293.
    auto r = Record(5, true);  // points 1 and 3 have no snapshot
    SetFieldText(DataPoint(*r, 4).Fase(), T().Text(293));
    RegisterEdit e(*r);
    struct Row {
        int row;
        bool table;
    } rows[] = {{0, false}, {1, true}, {5, true}, {6, false}, {31, false}, {32, true}, {33, false}};
    // The expected table rows are listed exactly as checked, including the far rows 31 to 33.
    for (const Row& c : rows) EXPECT_EQ(e.TableRowSelectable(c.row), c.table) << c.row;
    e.ExcludeSnapshot(0);
    // Snapshots 0..4 exist (NumRegistros 5), one excluded: four rows.
    struct ListRow {
        int row;
        bool ok;
    } list[] = {{1, true}, {4, true}, {5, false}, {39, false}, {40, true}, {41, false}};
    // After excluding snapshot 0, four of the five snapshots remain visible; rows are checked
    // against that count.
    for (const ListRow& c : list) EXPECT_EQ(e.ListRowSelectable(c.row, 5), c.ok) << c.row;
    // The last point among 0-30 with a snapshot that is not a recovery point.
    EXPECT_EQ(e.InitialPoint(Cp1252Encode(T().Text(293))), 2);
    EXPECT_EQ(e.PointOfSnapshot(4), 4);
    // No point links snapshot 1 after the gaps, so -1 comes back.
    EXPECT_EQ(e.PointOfSnapshot(1), -1);
}

// Each Files object owns a fresh folder; Writer rewrites the values in file n, and Names gives the
// bare file name that error messages use.
struct Files {
    QTemporaryDir dir;
    QString Path(int n) const { return dir.filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0'))); }
    SnapshotValuesWriter Writer() const {
        return [this](int n, const QByteArray& fc, const QByteArray& ps, const QByteArray& pd) {
            return RewriteSnapshotValues(Path(n), fc, ps, pd);
        };
    }
    std::function<QString(int)> Names() const {
        return [](int n) { return QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0')); };
    }
};

TEST(RegisterEdit, RateEditOnSnapshot7RewritesItsFileOnlyWithYes) {
    for (const CommitAnswer answer : {CommitAnswer::Yes, CommitAnswer::No, CommitAnswer::Cancel}) {
        Files f;
        for (int n = 0; n < 9; ++n) ASSERT_TRUE(WriteBytes(f.Path(n), SnapshotBytes(2, 2, n)));
        const QByteArray before7 = ReadBytes(f.Path(7));
        auto r = Record(9);
        // A byte copy of the record taken before the commit, used to prove that No and Cancel
        // leave it byte for byte.
        const auto original = std::make_unique<ExamResults>(*r);
        RegisterEdit e(*r);
        ASSERT_TRUE(e.Edit(7, RegisterColumn::FC, QStringLiteral("133")));
        ASSERT_TRUE(e.Edit(7, RegisterColumn::PS, QStringLiteral("180")));
        RecordingErrorDisplay errors;
        std::vector<int> rewritten;
        // Only point 7 changed, so with Yes only snapshot 7's file may be rewritten, as the
        // rewritten list records.
        const CommitOutcome out = e.Commit(answer, *r, f.Writer(), f.Names(), errors, T(), &rewritten);
        const QByteArray after7 = ReadBytes(f.Path(7));
        switch (answer) {
            case CommitAnswer::Yes:
                EXPECT_EQ(out, CommitOutcome::Committed);
                EXPECT_EQ(rewritten, std::vector<int>{7});
                ASSERT_EQ(after7.size(), test::kSnapFileSize);
                EXPECT_EQ(GetText(after7, test::kSnapFC, 4), "133");
                EXPECT_EQ(GetText(after7, test::kSnapPS, 4), "180");
                // PD was not edited and keeps the file's existing "080".
                EXPECT_EQ(GetText(after7, test::kSnapPD, 4), "080");
                // Everything else in the file is as it was.
                EXPECT_EQ(after7.mid(302), before7.mid(302));
                EXPECT_EQ(after7.left(290), before7.left(290));
                EXPECT_EQ(QByteArray(r->GrafFC[7]), "133");
                EXPECT_EQ(r->GrafAlterado[7], kMarkU);
                EXPECT_FALSE(e.Pending());
                break;
            case CommitAnswer::No:
                EXPECT_EQ(out, CommitOutcome::Discarded);
                EXPECT_EQ(after7, before7);
                EXPECT_EQ(std::memcmp(r.get(), original.get(), sizeof *r), 0);
                // No drops the edits: the working copy reloads point 7's original rate 107.
                EXPECT_EQ(e.Point(7).fc, "107") << "working copy reloaded";
                break;
            case CommitAnswer::Cancel:
                EXPECT_EQ(out, CommitOutcome::Stay);
                EXPECT_EQ(after7, before7);
                EXPECT_EQ(std::memcmp(r.get(), original.get(), sizeof *r), 0);
                EXPECT_TRUE(e.Pending());
                EXPECT_EQ(e.Point(7).fc, "133");
                break;
        }
        // No other snapshot file changed.
        EXPECT_EQ(ReadBytes(f.Path(6)), SnapshotBytes(2, 2, 6));
        EXPECT_TRUE(errors.Errors().isEmpty());
    }
}

TEST(RegisterEdit, YesWritesPointsMarksAndCountAndRemovesBlankPoints) {
    Files f;
    auto r = Record(35);
    RegisterEdit e(*r);
    // Excluding snapshot 10 also removes point 10, and deleting point 0 removes E0, leaving 35 - 2
    // = 33 points.
    e.ExcludeSnapshotAndPoints(10);
    e.DeletePoint(0);
    RecordingErrorDisplay errors;
    EXPECT_EQ(e.Commit(CommitAnswer::Yes, *r, f.Writer(), f.Names(), errors, T()), CommitOutcome::Committed);
    EXPECT_EQ(Unpacked(r->NumGraf), 33);
    EXPECT_EQ(r->RegistroExcluido[10], kMarkU);
    EXPECT_EQ(QByteArray(r->GrafFase[0]), "E1");
    // Index 9 skips from E9's old place to E11, because E0 and E10 are both gone.
    EXPECT_EQ(QByteArray(r->GrafFase[9]), "E11");
    EXPECT_EQ(QByteArray(r->GrafFase[31]), "E33");
    EXPECT_EQ(QByteArray(r->GrafFase2[0]), "E34");
    EXPECT_EQ(r->GrafFase2[1][0], 0);
    // The vacated extra slot's link is reset to -1 as well as its label.
    EXPECT_EQ(Unpacked(r->GrafECG2[1]), -1);
    // Nothing pending afterwards: the question is not asked again.
    EXPECT_EQ(e.Commit(CommitAnswer::Yes, *r, f.Writer(), f.Names(), errors, T()), CommitOutcome::NothingPending);
}

TEST(RegisterEdit, FailedRewriteIsToldAndKeepsTheEditedMark) {
    // The folder is empty, so rewriting snapshot 1 must fail to open its file.
    Files f;  // no snapshot files at all
    auto r = Record(3);
    RegisterEdit e(*r);
    e.Edit(1, RegisterColumn::FC, QStringLiteral("99"));
    RecordingErrorDisplay errors;
    // The commit still counts as done; the failure is reported by file name, and the record keeps
    // the edit and its mark.
    EXPECT_EQ(e.Commit(CommitAnswer::Yes, *r, f.Writer(), f.Names(), errors, T()), CommitOutcome::Committed);
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Erro ao se abrir o arquivo EXM.001")});
    EXPECT_EQ(r->GrafAlterado[1], kMarkU);
    EXPECT_EQ(QByteArray(r->GrafFC[1]), "99");
    // A failed rewrite must not create the file.
    EXPECT_FALSE(QFileInfo::exists(f.Path(1)));
}

TEST(RegisterEdit, ShortSnapshotFileIsNotRewritten) {
    Files f;
    ASSERT_TRUE(WriteBytes(f.Path(0), QByteArray(1000, 'x')));
    // A 1000-byte file is too short for the snapshot layout, so the rewrite refuses and leaves the
    // bytes unchanged.
    EXPECT_FALSE(RewriteSnapshotValues(f.Path(0), "1", "2", "3"));
    EXPECT_EQ(ReadBytes(f.Path(0)), QByteArray(1000, 'x'));
}

TEST(RegisterEdit, OtherExamKindsLoseTheirPointLinks) {
    auto r = Record(5);
    UnlinkDataPoints(*r);
    // All 32 primary links become -1 after the unlink.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(Unpacked(r->GrafECG[k]), -1);
}

}  // namespace
}  // namespace zorv
