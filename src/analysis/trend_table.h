#pragma once
// The trend table: per graph data point, the phase of its snapshot and, for
// leads 0-12, the three measurements stored with the snapshot (ST level,
// ST slope, R amplitude). One table serves the trend graphs, the
// measurement window (which updates one point's row when it confirms a
// measurement) and the summary pages.
//
// Layout (1617 signed 16-bit values, the order other parts rely on):
//   [0 + i]              phase code of point i's snapshot (0 = no snapshot)
//   [33 + 16 i + l]      ST level of lead l at point i, tenths of mm
//   [561 + 16 i + l]     ST slope, tenths of mV/s
//   [1089 + 16 i + l]    R amplitude, tenths of mV
// Only points 0-31 and leads 0-12 are ever filled.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "exam/snapshot_record.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;

enum class TrendMeasure { St = 0, Slope = 1, R = 2 };

// The three values of one lead at one point.
struct LeadMeasures {
    std::int16_t st = 0;
    std::int16_t slope = 0;
    std::int16_t r = 0;
    bool operator==(const LeadMeasures&) const = default;
};

class TrendTable {
  public:
    static constexpr int kSize = 1617;
    static constexpr int kRows = 33;        // rows per block (row 32 never filled)
    static constexpr int kPoints = 32;      // points 0-31 are filled
    static constexpr int kLeadSlots = 16;   // slots per row
    static constexpr int kLeads = 13;       // leads 0-12 are filled
    static constexpr int kPhaseBase = 0;
    static constexpr int kStBase = 33;
    static constexpr int kSlopeBase = 561;
    static constexpr int kRBase = 1089;

    static constexpr int PhaseIndex(int point) { return kPhaseBase + point; }
    static constexpr int Index(TrendMeasure m, int point, int lead) {
        const int base = m == TrendMeasure::St ? kStBase : m == TrendMeasure::Slope ? kSlopeBase : kRBase;
        return base + kLeadSlots * point + lead;
    }

    void Clear() { v_.fill(0); }
    int Phase(int point) const;
    int Value(TrendMeasure m, int point, int lead) const;
    LeadMeasures Lead(int point, int lead) const;
    // Raw access to the 1617 values in the layout above.
    const std::array<std::int16_t, kSize>& Raw() const { return v_; }

    // Fills one point's row from its snapshot header: phase and the three
    // values of leads 0-12. In the 3-lead operating mode a 13-lead recovery
    // snapshot (format 2 or 3) gives lead 12's values to lead 0 as well,
    // since the 3-lead graphs show the C5 lead in the first column.
    void SetPoint(int point, const SnapshotRecord& header, bool threeLeadMode);
    // Empties one point's row (phase 0, all values 0).
    void ClearPoint(int point);
    // One lead's values at one point, as the measurement window confirms
    // them. With `thirteenLeadRecovery` (3-lead mode, 13-lead recovery
    // snapshot) lead 0 is left alone and lead 12's values go to slot 0 too.
    void SetLead(int point, int lead, const LeadMeasures& values, bool thirteenLeadRecovery = false);

  private:
    std::array<std::int16_t, kSize> v_{};
};

// Whether a snapshot header's lead 12 stands in for lead 0 in the trend
// table: 3-lead operating mode and a 13-lead recovery snapshot.
bool TrendUsesLead12ForLead0(const SnapshotRecord& header, bool threeLeadMode);

// Reads snapshot n's header; false when the file cannot be read.
using SnapshotHeaderSource = std::function<bool(int snapshot, SnapshotRecord& header)>;

// What a build found: the snapshots whose file could not be read (their
// points' rows are left zero).
struct TrendBuildResult {
    int filledPoints = 0;
    std::vector<int> unreadableSnapshots;
};

// Rebuilds the whole table: zeroes it, then for each data point i below
// NumGraf and at most 31 that links a snapshot, reads that snapshot's header
// and fills the row. A snapshot that cannot be read leaves the row zero.
TrendBuildResult BuildTrendTable(TrendTable& table, const ExamResults& results, bool threeLeadMode,
                                 const SnapshotHeaderSource& read);

// Rereads the row of every point 0-31 that links snapshot n (after its
// header changed). Returns the number of rows updated; a header that cannot
// be read leaves the rows as they were and returns -1.
int UpdateTrendPointsOfSnapshot(TrendTable& table, const ExamResults& results, int snapshot, bool threeLeadMode,
                                const SnapshotHeaderSource& read);

// The build the windows and the print ask for: snapshot headers read from
// `snapshotPath(n)` (working set or exam folder), the 3-lead mode from the
// exam header. Unreadable snapshots are told to the operator once for the
// whole build (UiText 291 and the file names) and logged.
TrendBuildResult BuildTrendTableFromFiles(TrendTable& table, const ExamResults& results, const ExamHeader& header,
                                          const std::function<QString(int)>& snapshotPath, ErrorDisplay& errors,
                                          const UiTextTable& texts);

// The data point 0-31 linked to snapshot n, or -1.
int TrendPointOfSnapshot(const ExamResults& results, int snapshot);

// The number of bars the trend graphs draw: min(NumGraf, 32), 0 when negative.
int TrendPointCount(const ExamResults& results);

}  // namespace zorv
