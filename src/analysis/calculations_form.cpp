/*
 * Rules of the calculations form that need no window: which report buttons are enabled, whether
 * the closing button concludes the exam, and the back-and-forth walk through three report pages.
 */
#include "analysis/calculations_form.h"

namespace zorv {

ReportButtons EnabledReportButtons(bool reviewMode, int tipoRelatorio) {
    // Outside review mode, all three buttons stay enabled through the struct defaults.
    if (!reviewMode) return {};
    ReportButtons b{false, false, false};
    if (tipoRelatorio == kFreeReport)
        b.free = true;
    else if (tipoRelatorio == kStandardReport)
        b.standard = true;
    else
        b.text = true;
    return b;
}

bool ConcludeOnAdvance(ExamHeader& h, bool reviewMode, const std::function<ConclusionAnswer()>& ask) {
    if (h.Conclusoes == 1 || reviewMode) return true;
    switch (ask()) {
        case ConclusionAnswer::Yes: h.Conclusoes = 1; return true;
        case ConclusionAnswer::No: return true;
        case ConclusionAnswer::Cancel: return false;
    }
    // Reached only for an answer outside the three enumerators; such an answer keeps the form
    // open.
    return false;
}

bool RunStandardReportPages(const std::function<bool(int page)>& page) {
    int current = 1;
    while (current >= 1) {
        if (!page(current)) {
            if (current == 1) return false;
            --current;
        } else if (current == 3) {
            return true;
        } else {
            ++current;
        }
    }
    return false;
}

}  // namespace zorv
