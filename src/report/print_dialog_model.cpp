#include "report/print_dialog_model.h"

#include "report/recording_pages.h"

namespace zorv::report {

PrintDialogState ActivatePrintDialog(const ExamHeader& h, int deriv13, bool recordingExists, bool reportChecked) {
    PrintDialogState s;
    const bool exercise = h.Tipo == kExerciseTest;
    s.checked.restOther = true;
    s.checked.recording = true;
    s.exerciseBoxesEnabled = exercise;
    s.checked.pre = s.checked.during = s.checked.after = exercise;
    s.checked.results = s.checked.histograms = s.checked.graphs = exercise;
    s.checked.report = exercise && reportChecked;
    s.leads = RecordingLeadList(h, deriv13);
    s.checked.recordingLead = 0;
    s.leadListEnabled = recordingExists;
    return s;
}

}  // namespace zorv::report
