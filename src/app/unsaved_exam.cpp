/*
 * Asks the operator whether a finished exam that no save has taken is saved, discarded or kept,
 * and logs the choice with the exam number and the moment it came up.
 */
#include "app/unsaved_exam.h"

#include <QLoggingCategory>

#include "app/workstation.h"
#include "common/error_display.h"
#include "common/extra_texts.h"

namespace zorv {

namespace {
Q_LOGGING_CATEGORY(lcUnsaved, "zorv.exam.unsaved")
constexpr int kTextCaption = 47;  // "AVISO"
}  // namespace

bool ResolveUnsavedExam(Workstation& ws, UnsavedExamMoment moment, const std::function<bool()>& save) {
    // An exam loaded from the archive, or no unsaved exam at all, needs no question.
    if (!ws.archive.unsavedExam || ws.archive.fromArchive) return true;
    const QString number = FieldText(ws.header.ExameN);
    // Only an archive load asks about replacing the exam; the other two moments share the plain
    // unsaved-exam question.
    const SaveChoice choice = ws.services.errors.AskSaveDiscardCancel(
        ws.texts.Text(kTextCaption),
        moment == UnsavedExamMoment::ArchiveLoad
            ? ReplaceUnsavedExamQuestionText(ws.texts, number, FieldText(ws.header.Paciente))
            : UnsavedExamQuestionText(ws.texts, number, FieldText(ws.header.Paciente)),
        SaveButtonText(ws.texts), DiscardButtonText(ws.texts));
    const char* when = moment == UnsavedExamMoment::ExamEnded     ? "at its end"
                       : moment == UnsavedExamMoment::NewExamStart ? "before a new exam"
                                                                   : "before an archived exam replaced it";
    switch (choice) {
        case SaveChoice::Save: {
            // An empty `save` counts as a failed save and gives false.
            const bool saved = save && save();
            qCInfo(lcUnsaved) << "unsaved exam" << number << when << (saved ? ": saved" : ": the save failed");
            return saved;
        }
        case SaveChoice::Discard:
            ws.archive.unsavedExam = false;
            qCInfo(lcUnsaved) << "unsaved exam" << number << "discarded by the operator" << when;
            return true;
        // Cancel leaves the unsaved flag set, so the next exam start asks again.
        case SaveChoice::Cancel: break;
    }
    qCInfo(lcUnsaved) << "unsaved exam" << number << "kept in the working set" << when;
    return false;
}

}  // namespace zorv
