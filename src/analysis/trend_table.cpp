/*
 * Implements TrendTable's checked reads and writes and the ways the table is filled from snapshot
 * headers. Every value is addressed as a block base plus 16 × point plus lead, and compile-time
 * checks pin that arithmetic to the layout. BuildTrendTable and UpdateTrendPointsOfSnapshot read
 * headers only through a callback, then fill rows with SetPoint. BuildTrendTableFromFiles supplies
 * a callback that reads files, and reports any snapshots it could not read to the log and to the
 * operator.
 */
#include "analysis/trend_table.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <algorithm>
#include <memory>

#include "common/error_display.h"
#include "common/ui_text.h"

Q_LOGGING_CATEGORY(zorvTrends, "zorv.analysis.trends")

namespace zorv {

// These checks pin the layout. The ST block starts after the 33 phase values, and the blocks are
// 33 × 16 = 528 apart. The last R slot is 1089 + 32 × 16 + 15 = 1616, i.e. kSize - 1.
static_assert(TrendTable::Index(TrendMeasure::St, 0, 0) == 33);
static_assert(TrendTable::Index(TrendMeasure::Slope, 0, 0) == 33 + 33 * 16);
static_assert(TrendTable::Index(TrendMeasure::R, 0, 0) == 33 + 2 * 33 * 16);
static_assert(TrendTable::Index(TrendMeasure::R, 32, 15) == TrendTable::kSize - 1);

namespace {

bool ValidPoint(int point) { return point >= 0 && point < TrendTable::kPoints; }
bool ValidLead(int lead) { return lead >= 0 && lead < TrendTable::kLeads; }

}  // namespace

// Reads accept row 32 and lead slots 13-15, which are never filled and so read as 0. Anything
// outside the table also gives 0.
int TrendTable::Phase(int point) const { return point >= 0 && point < kRows ? v_[PhaseIndex(point)] : 0; }

int TrendTable::Value(TrendMeasure m, int point, int lead) const {
    if (point < 0 || point >= kRows || lead < 0 || lead >= kLeadSlots) return 0;
    return v_[static_cast<std::size_t>(Index(m, point, lead))];
}

LeadMeasures TrendTable::Lead(int point, int lead) const {
    // Each cast is lossless, because every stored value is already int16.
    return {static_cast<std::int16_t>(Value(TrendMeasure::St, point, lead)),
            static_cast<std::int16_t>(Value(TrendMeasure::Slope, point, lead)),
            static_cast<std::int16_t>(Value(TrendMeasure::R, point, lead))};
}

void TrendTable::ClearPoint(int point) {
    if (!ValidPoint(point)) return;
    // All 16 slots of the row are zeroed, not only leads 0-12.
    v_[PhaseIndex(point)] = 0;
    for (const TrendMeasure m : {TrendMeasure::St, TrendMeasure::Slope, TrendMeasure::R})
        for (int l = 0; l < kLeadSlots; ++l) v_[static_cast<std::size_t>(Index(m, point, l))] = 0;
}

void TrendTable::SetPoint(int point, const SnapshotRecord& h, bool threeLeadMode) {
    if (!ValidPoint(point)) return;
    // Only slots 0-12 are written; slots 13-15 keep whatever they held before.
    v_[PhaseIndex(point)] = h.Fase;
    for (int l = 0; l < kLeads; ++l) {
        v_[static_cast<std::size_t>(Index(TrendMeasure::St, point, l))] = h.Valor1[l];
        v_[static_cast<std::size_t>(Index(TrendMeasure::Slope, point, l))] = h.Valor2[l];
        v_[static_cast<std::size_t>(Index(TrendMeasure::R, point, l))] = h.Valor3[l];
    }
    // This runs after the loop so that lead 12's values overwrite slot 0. Done first, they would
    // be replaced by Valor[0].
    if (TrendUsesLead12ForLead0(h, threeLeadMode)) {
        v_[static_cast<std::size_t>(Index(TrendMeasure::St, point, 0))] = h.Valor1[12];
        v_[static_cast<std::size_t>(Index(TrendMeasure::Slope, point, 0))] = h.Valor2[12];
        v_[static_cast<std::size_t>(Index(TrendMeasure::R, point, 0))] = h.Valor3[12];
    }
}

void TrendTable::SetLead(int point, int lead, const LeadMeasures& m, bool thirteenLeadRecovery) {
    if (!ValidPoint(point) || !ValidLead(lead)) return;
    // In this mode slot 0 holds lead 12's values, so confirming lead 0 would overwrite them.
    if (thirteenLeadRecovery && lead == 0) return;  // slot 0 shows lead 12 there
    auto put = [&](int l) {
        v_[static_cast<std::size_t>(Index(TrendMeasure::St, point, l))] = m.st;
        v_[static_cast<std::size_t>(Index(TrendMeasure::Slope, point, l))] = m.slope;
        v_[static_cast<std::size_t>(Index(TrendMeasure::R, point, l))] = m.r;
    };
    put(lead);
    // This keeps slot 0 in step with lead 12, just as SetPoint does for the same kind of snapshot.
    if (thirteenLeadRecovery && lead == 12) put(0);
}

bool TrendUsesLead12ForLead0(const SnapshotRecord& h, bool threeLeadMode) {
    const int kind = h.Tipo;
    return threeLeadMode && h.Fase == kPhaseRecovery &&
           (kind == static_cast<int>(SnapshotKind::Quick13) || kind == static_cast<int>(SnapshotKind::Long13));
}

int TrendPointCount(const ExamResults& r) { return std::clamp<int>(r.NumGraf, 0, TrendTable::kPoints); }

// A negative snapshot returns -1 at once, so it never matches an unlinked point. When several
// points link the snapshot, only the first is returned.
int TrendPointOfSnapshot(const ExamResults& r, int snapshot) {
    if (snapshot < 0) return -1;
    const int points = TrendPointCount(r);
    for (int i = 0; i < points; ++i)
        if (r.GrafECG[i] == snapshot) return i;
    return -1;
}

TrendBuildResult BuildTrendTable(TrendTable& table, const ExamResults& results, bool threeLeadMode,
                                 const SnapshotHeaderSource& read) {
    TrendBuildResult out;
    // The table is zeroed first, so skipped points and points past the count stay zero.
    table.Clear();
    const int points = TrendPointCount(results);
    // One header object is reused for every point.
    auto header = std::make_unique<SnapshotRecord>();
    for (int i = 0; i < points; ++i) {
        const int n = results.GrafECG[i];
        // A negative link means the point has no snapshot; its row stays zero and it is not
        // counted as unreadable.
        if (n < 0) continue;
        // A missing callback counts as a failed read for every linked point.
        if (!read || !read(n, *header)) {
            // The row stays zero: another snapshot's values shown as this
            // point's would be a wrong reading.
            if (std::find(out.unreadableSnapshots.begin(), out.unreadableSnapshots.end(), n) ==
                out.unreadableSnapshots.end())
                out.unreadableSnapshots.push_back(n);
            continue;
        }
        table.SetPoint(i, *header, threeLeadMode);
        ++out.filledPoints;
    }
    return out;
}

int UpdateTrendPointsOfSnapshot(TrendTable& table, const ExamResults& results, int snapshot, bool threeLeadMode,
                                const SnapshotHeaderSource& read) {
    auto header = std::make_unique<SnapshotRecord>();
    // The header is read once, before any row is touched, so a failed read leaves the table as it
    // was.
    if (!read || !read(snapshot, *header)) return -1;
    int updated = 0;
    const int points = TrendPointCount(results);
    for (int i = 0; i < points; ++i) {
        // Every point linking the snapshot is rewritten, not only the first one as in
        // TrendPointOfSnapshot.
        if (results.GrafECG[i] != snapshot) continue;
        table.SetPoint(i, *header, threeLeadMode);
        ++updated;
    }
    return updated;
}

TrendBuildResult BuildTrendTableFromFiles(TrendTable& table, const ExamResults& results, const ExamHeader& header,
                                          const std::function<QString(int)>& snapshotPath, ErrorDisplay& errors,
                                          const UiTextTable& texts) {
    const TrendBuildResult built =
        BuildTrendTable(table, results, header.Modop == 1, [&snapshotPath](int n, SnapshotRecord& h) {
            return snapshotPath && ReadSnapshotHeader(snapshotPath(n), h);
        });
    if (!built.unreadableSnapshots.empty()) {
        QStringList names;
        for (const int n : built.unreadableSnapshots)
            names << QFileInfo(snapshotPath ? snapshotPath(n) : QString()).fileName().left(16);
        qCWarning(zorvTrends) << "trend table: snapshot files not readable, their rows left empty:" << names;
        // One message covers the whole build: UiText 291 followed by the names, separated by
        // commas.
        errors.ShowErrorMessage(texts.Text(291) + names.join(QStringLiteral(", ")));
    }
    return built;
}

}  // namespace zorv
