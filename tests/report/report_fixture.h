#pragma once
// Fixtures for the report tests: snapshots filled from the virtual
// amplifier's ECG source playing a real recording, and working sets of
// snapshot files with their exam records.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "report/report_data.h"

namespace zorv::report::test {

// A snapshot of `kind` taken in `phase` from 5 s of the PTB record s0010_re
// (the synthetic heart when the recordings are not beside the checkout)
// played by the virtual amplifier's source (millivolts to amplifier units,
// 1 unit = 1.4129638 uV), with averaged complexes and ST values.
std::unique_ptr<SnapshotData> EcgSnapshot(int kind, int phase, bool speed50 = false);
// A snapshot whose leads are flat (0) except lead 1 holding a 1 mV square
// step: for pixel checks.
std::unique_ptr<SnapshotData> FlatSnapshot(int kind, int phase);

ExamHeader FixtureHeader(ExamKind kind);

struct SnapshotSpec {
    int kind;
    int phase;
    bool excluded = false;
    bool linked = true;   // a data point refers to it (exercise and recovery)
    bool edited = false;  // that data point was edited after the snapshot
};
// Writes ROS.001, RES.001 and EXM.000... into `dir`.
void WriteWorkingSet(const QString& dir, const std::vector<SnapshotSpec>& specs, ExamKind kind = kExerciseTest,
                     bool realEcg = false);

// Runs a program and returns its standard output; empty on failure.
QString RunProgram(const QString& program, const QStringList& args, int* exitCode = nullptr);
int PdfPages(const QString& pdf);
QString PdfText(const QString& pdf, int page = 0);  // -layout; page 0 = all

}  // namespace zorv::report::test
