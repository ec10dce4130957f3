// The trend table: the index layout, the build from snapshot files (written
// by byte layout), the 3-lead substitution and the update of one lead.

#include "analysis/trend_table.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "common/error_display.h"
#include "common/ui_text.h"
#include "snapshot_bytes.h"

namespace zorv {
namespace {

using test::SnapshotBytes;
using test::WriteBytes;

// Error texts come from the Portuguese table, as the expected message shows.
const UiTextTable& T() { return PortugueseTexts(); }

// GrafECG maps a trend point to a snapshot number, and -1 means no snapshot. All 33 slots are set
// to -1 first, then the first ones are filled from links in order.
std::unique_ptr<ExamResults> Results(int numGraf, std::initializer_list<int> links) {
    auto r = std::make_unique<ExamResults>();
    std::memset(r.get(), 0, sizeof *r);
    r->NumGraf = static_cast<std::int16_t>(numGraf);
    for (int k = 0; k < 33; ++k) r->GrafECG[k] = -1;
    int k = 0;
    for (const int n : links) r->GrafECG[k++] = static_cast<std::int16_t>(n);
    return r;
}

struct Folder {
    QTemporaryDir dir;
    // Zero-padded to three digits: 7 gives EXM.007.
    QString Path(int n) const { return dir.filePath(QStringLiteral("EXM.%1").arg(n, 3, 10, QLatin1Char('0'))); }
    // ASSERT_TRUE in a void helper only returns from Put; the calling test goes on.
    void Put(int n, const QByteArray& b) const { ASSERT_TRUE(WriteBytes(Path(n), b)); }
};

TrendBuildResult Build(TrendTable& t, const ExamResults& r, const Folder& f, bool threeLead,
                       RecordingErrorDisplay& errors) {
    ExamHeader h{};
    // Modop 1 selects the three-lead mode.
    h.Modop = threeLead ? 1 : 0;
    return BuildTrendTableFromFiles(t, r, h, [&f](int n) { return f.Path(n); }, errors, T());
}

// Layout: slots 0-32 hold the phases, then ST, slope and R blocks start at 33, 561 and 1089. Each
// block is 33 points x 16 slots, so the total is 1089 + 528 = 1617. Point p, lead l sits at block
// + 16p + l, and lead slots 13-15 are unused.
TEST(TrendTable, ValuesLieAtTheLayoutsIndexes) {
    Folder f;
    f.Put(0, SnapshotBytes(2, 2, 100));
    const auto r = Results(1, {0});
    TrendTable t;
    RecordingErrorDisplay errors;
    Build(t, *r, f, false, errors);
    const auto& raw = t.Raw();
    EXPECT_EQ(raw.size(), 1617u);
    EXPECT_EQ(raw[0], 2);
    for (int l : {0, 5, 12}) {
        EXPECT_EQ(raw[static_cast<std::size_t>(33 + l)], 100 + l) << l;
        EXPECT_EQ(raw[static_cast<std::size_t>(561 + l)], 120 + l) << l;
        EXPECT_EQ(raw[static_cast<std::size_t>(1089 + l)], 140 + l) << l;
    }
    // Slots 13-15 of the row stay empty.
    EXPECT_EQ(raw[33 + 13], 0);
    EXPECT_EQ(raw[561 + 15], 0);
}

TEST(TrendTable, BuildFillsLinkedPointsBelowTheCountAndAtMost31) {
    Folder f;
    // Snapshot n has base 10n, phase 1 for n = 0, phase 2 for n = 1-19 and phase 3 after that.
    for (int n = 0; n < 34; ++n) f.Put(n, SnapshotBytes(n < 1 ? 1 : n < 20 ? 2 : 3, 2, 10 * n));
    std::initializer_list<int> links = {0,  1,  2,  -1, 4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    auto r = Results(33, links);
    TrendTable t;
    RecordingErrorDisplay errors;
    const TrendBuildResult built = Build(t, *r, f, false, errors);
    // Of the 33 links, only points 0-31 are filled, and point 3 (link -1) is skipped, so 31 points
    // are filled.
    EXPECT_EQ(built.filledPoints, 31);  // 32 points, one without a snapshot
    EXPECT_EQ(t.Phase(0), 1);
    EXPECT_EQ(t.Phase(3), 0);
    EXPECT_EQ(t.Value(TrendMeasure::St, 3, 0), 0);
    EXPECT_EQ(t.Phase(31), 3);
    // Point 31 reads snapshot 31: base 310, plus 40 for R, plus lead 2.
    EXPECT_EQ(t.Value(TrendMeasure::R, 31, 2), 310 + 42);
    // Point 32 is never filled, and points beyond NumGraf are not read.
    EXPECT_EQ(t.Phase(32), 0);
    // Points 0-2 were filled by the first build, so phase 0 at point 2 shows the rebuild clears
    // the table before reading.
    r->NumGraf = 2;
    Build(t, *r, f, false, errors);
    EXPECT_EQ(t.Phase(1), 2);
    EXPECT_EQ(t.Phase(2), 0);
    // Links of -1 are not errors.
    EXPECT_TRUE(errors.Errors().isEmpty());
}

// Snapshot 2 is linked twice but is reported once, and both missing files share one message.
TEST(TrendTable, UnreadableSnapshotLeavesItsRowEmptyAndIsToldOnce) {
    Folder f;
    f.Put(0, SnapshotBytes(1, 2, 50));
    f.Put(3, SnapshotBytes(2, 2, 70));
    // Snapshots 1 and 2 are missing; 2 is linked twice.
    const auto r = Results(5, {0, 1, 2, 2, 3});
    TrendTable t;
    RecordingErrorDisplay errors;
    const TrendBuildResult built = Build(t, *r, f, false, errors);
    EXPECT_EQ(built.unreadableSnapshots, (std::vector<int>{1, 2}));
    for (int point : {1, 2, 3}) {
        EXPECT_EQ(t.Phase(point), 0) << point;
        EXPECT_EQ(t.Value(TrendMeasure::St, point, 4), 0) << point;
    }
    // Point 4 links snapshot 3 (base 70), so ST of lead 4 is 74.
    EXPECT_EQ(t.Value(TrendMeasure::St, 4, 4), 74);
    ASSERT_EQ(errors.Errors().size(), 1);
    EXPECT_EQ(errors.Errors()[0], QStringLiteral("Erro ao se abrir o arquivo EXM.001, EXM.002"));
}

// Only three-lead mode with phase 3 and kind 2 or 3 copies lead 12's measures (112, 132, 152) into
// lead 0. Every other case keeps lead 0's own values (100, 120, 140), and lead 12 is never
// changed.
TEST(TrendTable, ThreeLeadModeGivesLead12ToLead0OnlyFor13LeadRecovery) {
    struct Case {
        bool threeLead;
        int phase, kind;
        bool substituted;
    } cases[] = {
        {true, 3, 2, true},  {true, 3, 3, true},   {true, 3, 5, false}, {true, 3, 6, false},
        {true, 2, 2, false}, {false, 3, 2, false}, {true, 1, 3, false},
    };
    for (const Case& c : cases) {
        Folder f;
        f.Put(0, SnapshotBytes(c.phase, c.kind, 100));
        const auto r = Results(1, {0});
        TrendTable t;
        RecordingErrorDisplay errors;
        Build(t, *r, f, c.threeLead, errors);
        const LeadMeasures expected = c.substituted ? LeadMeasures{112, 132, 152} : LeadMeasures{100, 120, 140};
        EXPECT_EQ(t.Lead(0, 0), expected) << c.threeLead << " " << c.phase << " " << c.kind;
        EXPECT_EQ(t.Lead(0, 12), (LeadMeasures{112, 132, 152}));
    }
}

TEST(TrendTable, SetLeadWritesOnePointsRow) {
    TrendTable t;
    // The last argument turns on the substitution. Without it, writing lead 0 stores lead 0.
    t.SetLead(4, 9, {-12, 7, 15});
    EXPECT_EQ(t.Raw()[static_cast<std::size_t>(33 + 16 * 4 + 9)], -12);
    EXPECT_EQ(t.Raw()[static_cast<std::size_t>(561 + 16 * 4 + 9)], 7);
    EXPECT_EQ(t.Raw()[static_cast<std::size_t>(1089 + 16 * 4 + 9)], 15);
    // 13-lead recovery snapshot in the 3-lead mode: lead 0 is lead 12's.
    t.SetLead(5, 0, {1, 2, 3}, true);
    EXPECT_EQ(t.Lead(5, 0), LeadMeasures{});
    t.SetLead(5, 12, {4, 5, 6}, true);
    EXPECT_EQ(t.Lead(5, 0), (LeadMeasures{4, 5, 6}));
    EXPECT_EQ(t.Lead(5, 12), (LeadMeasures{4, 5, 6}));
    // Out of range: nothing written anywhere.
    const auto before = t.Raw();
    // Points 0-31 are writable; 32 is out of range even though the layout has 33 point slots.
    t.SetLead(32, 0, {9, 9, 9});
    t.SetLead(0, 13, {9, 9, 9});
    t.SetLead(-1, 0, {9, 9, 9});
    EXPECT_EQ(t.Raw(), before);
}

// After snapshot 1 is rewritten with base 60, only the points linked to it are reread: point 1
// lead 3 becomes 63 and point 0 keeps 13. The update returns 1 here and -1 for snapshot 7, which
// no point links.
TEST(TrendTable, UpdateOfASnapshotRereadsTheRowsLinkedToIt) {
    Folder f;
    f.Put(0, SnapshotBytes(1, 2, 10));
    f.Put(1, SnapshotBytes(2, 2, 20));
    const auto r = Results(2, {0, 1});
    TrendTable t;
    RecordingErrorDisplay errors;
    Build(t, *r, f, false, errors);
    f.Put(1, SnapshotBytes(2, 2, 60));
    // The update reads snapshots through this callback, here from the test folder.
    auto read = [&f](int n, SnapshotRecord& h) { return ReadSnapshotHeader(f.Path(n), h); };
    EXPECT_EQ(UpdateTrendPointsOfSnapshot(t, *r, 1, false, read), 1);
    EXPECT_EQ(t.Value(TrendMeasure::St, 1, 3), 63);
    EXPECT_EQ(t.Value(TrendMeasure::St, 0, 3), 13);
    EXPECT_EQ(UpdateTrendPointsOfSnapshot(t, *r, 7, false, read), -1);
    EXPECT_EQ(TrendPointOfSnapshot(*r, 1), 1);
    EXPECT_EQ(TrendPointOfSnapshot(*r, 5), -1);
}

}  // namespace
}  // namespace zorv
