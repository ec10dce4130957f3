#pragma once
// The trend table of the run and the two windows built on it in the exam
// loops and the review: the register viewer (ReviewStep::RegView) and the
// trend graphs it opens with "Histogramas".

#include <functional>

#include "analysis/ui/trend_window.h"
#include "app/ui/results_steps.h"

namespace zorv {

// Rebuilds the trend table from the working set's snapshot files (after the
// exam, on opening an exam, before printing). Unreadable snapshots are told
// once.
void BuildWorkstationTrends(Workstation& ws, TrendTable& trends);

// The measurement window in analysis mode, as the trend graphs and the
// register viewer open it. It does not exist yet: the hook is empty and
// both windows tell the operator so. Connect the measurement window here.
std::function<MeasurementClose(int snapshot, int& lead)> AnalysisMeasurementWindow(Workstation& ws, QWidget* parent);

// Shows the trend graphs on `trends`; true when they closed with OK.
bool RunTrendGraphs(Workstation& ws, const TrendTable& trends, QWidget* parent,
                    const std::function<int(QDialog&)>& run = {});

// Adds the register viewer (RegView) and the trend preparation (after the
// exam window, before the viewer) to `steps`; `trends` outlives the loop.
void AddTrendSteps(ExamLoopSteps& steps, const ResultsStepsContext& ctx, TrendTable& trends);

}  // namespace zorv
