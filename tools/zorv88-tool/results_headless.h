#pragma once
// The results forms and the calculations pressed headless, shared by
// `exam run` and `zorv88-tool results`: the form's opening (its proposals
// accepted), the entries named on the command line typed over them, and
// its OK with the same rules as the windows.

#include <QString>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/exercise_parameters.h"
#include "analysis/exercise_results.h"
#include "analysis/resting_results.h"
#include "app/exam_setup.h"
#include "exam/exam_session.h"

namespace zorv {
class Workstation;
}

namespace zorv::tool {

using NamedValues = std::vector<std::pair<QString, QString>>;

// A name the results forms take: an exercise entry (scores as -1..2) or a
// resting one. `valid` tells whether the value suits the entry.
bool IsResultsEntryName(const QString& name, const QString& value, bool* valid);

// TfrmResultT: opens (proposals by `opening`), types the exercise entries of
// `values`, presses OK. Returns the refusal (text 0 when stored); `opened`
// receives the record as the opening left it (its proposals).
ResultsRefusal PressExerciseResults(const ExamHeader& h, ExamResults& r, const ExerciseResultsOpening& opening,
                                    const NamedValues& values, const UiTextTable& texts,
                                    ExamResults* opened = nullptr);
// TfrmResultR: the entries from the records, the resting entries of
// `values`, OK: stores; 679 when the physician is empty (outside review).
int PressRestingResults(ExamHeader& h, ExamResults& r, const NamedValues& values, bool reviewMode);
// TfrmCalculos: the computation on opening and the fields stored as shown.
void PressCalculations(const ExamHeader& h, ExamResults& r, ExerciseParameters& p, const UiTextTable& texts);

// The results forms and the calculations of `exam run`: each reads the
// records of the workstation, accepts the proposals (once per run), types
// the named values and presses OK; a refusal is said on `err`, sets
// `failed` and answers Cancel, as every later window then does.
struct HeadlessResultsContext {
    Workstation& ws;
    const NamedValues& fields;
    const ExerciseEnd& exerciseEnd;
    ResultsProposalMemo& proposals;
    bool& failed;
    std::FILE* err;
    // The set-up mode the forms open in (0 new exam, 1 completing, 2 review).
    int mode = 0;
};
void AddHeadlessResultsSteps(ExamLoopSteps& steps, const HeadlessResultsContext& ctx);

// The JSON object of the exercise results fields and of the resting ones.
std::string ExerciseResultsJson(const ExamResults& r);
std::string RestingResultsJson(const ExamHeader& h, const ExamResults& r);

}  // namespace zorv::tool
