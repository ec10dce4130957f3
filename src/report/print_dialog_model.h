#pragma once
// The rules of the exam print dialog without the window: which boxes are
// checked and enabled when it is shown, and the sections a print takes.

#include <QStringList>

#include "exam/exam_header.h"
#include "report/print_job.h"

namespace zorv::report {

struct PrintDialogState {
    PrintSections checked;          // the boxes' states
    bool exerciseBoxesEnabled = false;  // pre, during, after, results, histograms, graphs
    QStringList leads;              // cbDerivGC entries
    bool leadListEnabled = false;   // GRAVA.D01 exists
};

// The state on activation for an exam; `reportChecked` is how the opener
// asked for "Relatório" (the main window's print command pre-checks it).
PrintDialogState ActivatePrintDialog(const ExamHeader& h, int deriv13, bool recordingExists, bool reportChecked);

}  // namespace zorv::report
