/*
 * Thin commands that turn the Workstation into an ArchiveContext and run the archive operations on
 * it. The save, recover, open and load commands each build a fresh context from the configuration,
 * the working-set folder and the host name. After that the commands that change the records call
 * SyncLiveExamStatus, so the parser's atomic status follows the header. StartExamRecords resets
 * the working set and records in a fixed order and then hands out and proposes an exam number.
 * ProposeFreeExamNumber and CancelExamNumber work on the archive's last and previous exam numbers.
 */
#include "app/exam_records.h"

#include <QHostInfo>
#include <QLoggingCategory>

#include "app/workstation.h"
#include "common/error_display.h"

namespace zorv {

Q_LOGGING_CATEGORY(zorvExamRecords, "zorv.exam.records")

QString StationHostName() { return QHostInfo::localHostName(); }

// An empty NomeHost falls back to the local host name, so the exam key never carries an empty
// host.
QString ExamKeyHostName(const Workstation& ws) {
    const QString configured = FieldText(ws.config.NomeHost);
    return configured.isEmpty() ? StationHostName() : configured;
}

// The Salvar flag is true only when the configured value is exactly 1; the last member is left
// default-constructed.
ArchiveContext ArchiveContextFor(Workstation& ws) {
    return ArchiveContext{ws.paths.WorkingSet(),
                          ws.paths.ToHost(FieldText(ws.config.DirDefaultTrechos)),
                          ExamKeyHostName(ws),
                          ws.config.Salvar == 1,
                          ws.header,
                          ws.results,
                          ws.db,
                          ws.currentPatient,
                          ws.services.errors,
                          ws.texts,
                          {}};
}

bool SaveExamRecords(Workstation& ws) {
    return WriteExamRecords(ws.paths.WorkingSet(), ws.header, ws.results, &ws.services.errors, &ws.texts);
}

SaveOutcome SaveExamCommand(Workstation& ws) {
    ArchiveContext ctx = ArchiveContextFor(ws);
    return SaveExam(ctx, ws.archive);
}

// The status is re-synced after recovery because recovery can replace the header the parser reads.
SaveOutcome RecoverExamCommand(Workstation& ws) {
    ArchiveContext ctx = ArchiveContextFor(ws);
    const SaveOutcome out = RecoverExam(ctx, ws.archive);
    SyncLiveExamStatus(ws);
    return out;
}

LoadOutcome OpenExamCommand(Workstation& ws, const QString& folderHostPath) {
    ArchiveContext ctx = ArchiveContextFor(ws);
    // The flag is cleared before the load, so it is false even when the load fails.
    ws.archive.unsavedExam = false;
    const LoadOutcome out = OpenExamFolder(ctx, ws.archive, folderHostPath);
    SyncLiveExamStatus(ws);
    return out;
}

LoadOutcome LoadExamCommand(Workstation& ws, const QString& folderHostPath, LoadFiles files) {
    ArchiveContext ctx = ArchiveContextFor(ws);
    ws.archive.unsavedExam = false;
    const LoadOutcome out = LoadExamFolder(ctx, folderHostPath, files);
    // The folder and the archive flag change only on a successful load; on failure the archive
    // keeps its previous folder.
    if (out.loaded) {
        ws.archive.examFolder = folderHostPath;
        ws.archive.fromArchive = false;
    }
    SyncLiveExamStatus(ws);
    return out;
}

bool StartExamRecords(Workstation& ws, ExamKind kind) {
    // The order matters: records are reset before numbering, so NextExamNumber sees the new
    // header, and the free-number check runs on the number just handed out.
    ClearWorkingSet(ws.paths.WorkingSet(), ws.services.errors, ws.texts);
    ResetExamHeader(ws.header, kind, ws.currentPatient, ws.config.Modop);
    ResetExamResults(ws.results, kind, ws.config.ModeloRel == 1);
    ws.archive.examFolder.clear();
    ws.archive.fromArchive = false;
    ws.archive.unsavedExam = false;
    const bool numbered = NextExamNumber(ws.archive, ws.header);
    ProposeFreeExamNumber(ws);
    SyncLiveExamStatus(ws);
    return numbered;
}

void ProposeFreeExamNumber(Workstation& ws) {
    // Nothing to check without a proposed number or an exam table; an unopened table is opened on
    // demand.
    if (FieldText(ws.header.ExameN).isEmpty() || !ws.db.TableExists()) return;
    try {
        if (!ws.db.IsOpen()) ws.db.Open();
        MakeExamNumberFree(ws.db, ws.archive, ws.header);
    } catch (const dbf::DbfError& e) {
        // The save checks again; the proposal stays as it is.
        qCWarning(zorvExamRecords) << "exam numbers of the exam table not checked:" << e.what();
    }
}

// Undoes NextExamNumber by restoring the number saved before it was handed out.
void CancelExamNumber(Workstation& ws) { ws.archive.lastExamNumber = ws.archive.previousExamNumber; }

void SyncLiveExamStatus(Workstation& ws) {
    // Release stores: a reader thread that loads these with acquire sees values at least as new as
    // the header at this call.
    ws.exam.examKind.store(ws.header.Tipo, std::memory_order_release);
    ws.exam.fcSubmaxima.store(static_cast<int>(LenientToLong(FieldBytes(ws.header.FCSubmaxima))),
                              std::memory_order_release);
    ws.exam.fcMaxima.store(static_cast<int>(LenientToLong(FieldBytes(ws.header.FCMaxima))), std::memory_order_release);
    ws.exam.qrsBeep.store(ws.config.Bip != 0, std::memory_order_release);
    // The settings pass re-sends what the configuration holds.
    ws.linkSettings.SetConfiguration(ws.config.CriterioY, ws.config.Deriv13);
}

// The stage index is stored before the phase, so a reader that loads the phase with acquire also
// sees its stage index.
void SetLiveExamPhase(Workstation& ws, int phase, int stageIndex) {
    ws.exam.stageIndex.store(stageIndex, std::memory_order_release);
    ws.exam.phase.store(phase, std::memory_order_release);
}

}  // namespace zorv
