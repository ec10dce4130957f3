#include "exam/record_checks.h"

#include <algorithm>

#include "common/extra_texts.h"

namespace zorv {

namespace {
int Clamped(int value, int max) { return value < 0 ? 0 : std::min(value, max); }
}  // namespace

QStringList ClampResultCounts(ExamResults& r, const UiTextTable& texts) {
    QStringList reasons;
    const int snapshots = r.NumRegistros;
    if (snapshots < 0 || snapshots > kMaxStoredSnapshots) {
        r.NumRegistros = static_cast<std::int16_t>(Clamped(snapshots, kMaxStoredSnapshots));
        reasons << SnapshotCountOutOfRangeText(texts, snapshots, r.NumRegistros);
    }
    const int points = r.NumGraf;
    if (points < 0 || points > kMaxDataPoints) {
        r.NumGraf = static_cast<decltype(r.NumGraf)>(Clamped(points, kMaxDataPoints));
        reasons << PointCountOutOfRangeText(texts, points, r.NumGraf);
    }
    return reasons;
}

bool PlausibleSnapshot(const SnapshotRecord& h) {
    const bool kind = h.Tipo == 2 || h.Tipo == 3 || h.Tipo == 5 || h.Tipo == 6;
    return h.Marcador == kSnapshotMarker && h.Fase >= kPhaseRest && h.Fase <= kPhaseOtherExam && kind;
}

}  // namespace zorv
