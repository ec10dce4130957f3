#pragma once
// The rules of the calculations form that need no window: which report
// buttons are open, the conclusion question of the closing button and the
// run of the three standard-report pages.

#include <functional>

#include "exam/exam_header.h"

namespace zorv {

// Report kinds of ExamResults.TipoRelatorio.
enum ReportKind : int { kTextReport = 0, kStandardReport = 1, kFreeReport = 2 };

struct ReportButtons {
    bool standard = true, text = true, free = true;
};
// All three while the exam is worked on; in review only the exam's own
// kind (2 free, 1 standard, anything else text).
ReportButtons EnabledReportButtons(bool reviewMode, int tipoRelatorio);

enum class ConclusionAnswer { Yes, No, Cancel };

// After the values are stored: unless the exam is already concluded or is
// only reviewed, asks whether it is concluded. Yes marks it concluded and
// closes, No closes leaving it incomplete, Cancel keeps the form open.
// Returns whether the form closes.
bool ConcludeOnAdvance(ExamHeader& h, bool reviewMode, const std::function<ConclusionAnswer()>& ask);

// The three standard-report pages in turn: page 1; OK goes to page 2, and
// page 2's OK to page 3, whose OK ends; cancelling page 2 goes back to page
// 1, cancelling page 3 back to page 2, and cancelling page 1 ends. `page`
// shows page n and returns true for OK. Returns whether page 3 was
// confirmed.
bool RunStandardReportPages(const std::function<bool(int page)>& page);

}  // namespace zorv
