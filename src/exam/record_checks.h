#pragma once
// Plausibility of records read from disk: a results record whose counts lie
// outside what the system writes, a snapshot whose header is not one of
// ours. Readers use these to leave out what cannot be trusted and to say
// what they left out.

#include <QStringList>

#include "exam/exam_results.h"
#include "exam/snapshot_record.h"

namespace zorv {

class UiTextTable;

inline constexpr int kMaxStoredSnapshots = 50;

// Brings NumRegistros into 0..50 and NumGraf into 0..40 (values outside
// become 0, or the maximum when above it) and returns one reason per count
// that was changed, in the texts' language.
QStringList ClampResultCounts(ExamResults& r, const UiTextTable& texts);

// A snapshot header this system writes: the marker 775, a phase 0..5 and a
// kind 2, 3, 5 or 6.
bool PlausibleSnapshot(const SnapshotRecord& h);

}  // namespace zorv
