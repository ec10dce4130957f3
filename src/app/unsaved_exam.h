#pragma once
// A finished exam that no save has taken is never dropped without the
// operator's word: at the end of such an exam, and before a new exam clears
// the working set, the operator chooses to save it, discard it, or go back.

#include <functional>

namespace zorv {

class Workstation;

enum class UnsavedExamMoment {
    ExamEnded,     // the exam just ended without a save
    NewExamStart,  // a new exam is about to clear the working set
    ArchiveLoad,   // an archived exam is about to replace it (previous and incomplete exams)
};

// Nothing to ask (no unsaved exam): true. Otherwise asks save / discard /
// cancel: Save runs `save` (true when the exam was saved) and gives its
// result; Discard forgets the exam (the next start clears it) and gives
// true; Cancel gives false and keeps the exam unsaved, so the question
// comes again at the next exam start.
bool ResolveUnsavedExam(Workstation& ws, UnsavedExamMoment moment, const std::function<bool()>& save);

}  // namespace zorv
