#pragma once
// Starting an exam and running its set-up, without windows: the start
// checks and steps of the three exam-start commands, the end of an exam and
// its abandonment, and the rules of the data windows (patient data, exercise
// data, other exam, clinical data, data during the exam) as functions over
// the typed fields. The windows bind their boxes to SetupFields and call
// these; zorv88-tool fills the same fields by their record names.

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QString>
#include <QTime>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <string>

#include "app/startup.h"
#include "archive/review_sequence.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "protocols/stage_table.h"

namespace zorv {

class ErrorDisplay;
class PathMap;
class RecordingFiles;
class UiTextTable;
class Workstation;
struct ProtocolState;
struct SystemConfig;

// ---- set-up mode ----------------------------------------------------------

enum SetupMode : int { kSetupNew = 0, kSetupIncomplete = 1, kSetupReview = 2 };

// ---- start checks and steps ---------------------------------------------

struct ExamStartFacts {
    std::int64_t freeUnits = 0;      // free space of the working disk (units of about 1 MB)
    bool programRunning = false;     // the amplifier's program runs
    bool databaseInUse = false;      // the patient table exists
    int selectedPatientId = 0;       // IdPaciente of the selected row, 0 when none
};
inline constexpr std::int64_t kMinimumFreeUnitsForExam = 50;

// The UiText of the first start check that fails (31 disk space, 35
// amplifier program, 645 no registered patient), 0 when the exam may start.
int FirstFailedStartCheck(const ExamStartFacts& facts);

// The warning an exercise test start gives for treadmill `model`: UiText 40
// at the lock level, 27 at the warning level, 0 for none (only models 0 and 4).
int MaintenanceWarning(int model, const MaintenanceLevels& levels);

// What the start-up reads, read again for a headless exam start: the free
// units of the working disk, the maintenance counter (MANZORV.TXT; the
// defaults for a missing file or line) and the last exam number
// (SANEXAME.TXT).
std::int64_t WorkingDiskFreeUnits(const QString& hostFolder);
MaintenanceLevels ReadMaintenanceLevels(const PathMap& paths);
QString ReadLastExamNumber(const PathMap& paths);

// The state the exam set-up keeps from one window of the chain to the next.
struct ExamSetupState {
    int mode = kSetupNew;
    ExamKind kind = kRestingEcg;
    QDate date;                      // today at the start: the default exam date
    QTime time;                      // the default exam time
    // The running exam's stage table as the set-up leaves it for the exam window.
    StageLabels labels;
    StageTable table;
    std::string currentLabel;
    std::array<QString, 13> leadNames;  // the display's lead names (other exams)
    QString caption;                 // the exam window's header text
    int phase = 0;                   // the phase the exam window opens in (0 Rest, 3 Recovery, 5 OtherExam)
    int nextStage = 1;
};

// What the start steps need besides the workstation.
struct ExamStartEnvironment {
    RecordingFiles& recording;       // the 13 continuous-recording files
    MaintenanceLevels maintenance;
    QDateTime now;
    // Resets what the exam window keeps (snapshot counters, print jobs, mark
    // table); optional until those records are connected.
    std::function<void()> resetInExamRecords;
};

// The start steps after the checks: the exam folder forgotten and TMP
// cleared, header and results reset for the kind, counters and marks reset,
// set-up mode 0, the recording files created (UiText 36 for each that cannot
// be), today's date and time as defaults, the maintenance warning of an
// exercise test, the next exam number, the report kind. Returns false when
// no exam number could be handed out (the exam goes on without one).
bool RunExamStartSteps(Workstation& ws, ExamKind kind, ExamSetupState& state, ExamStartEnvironment& env);

// The end of an exam that finished normally.
struct ExamEndHooks {
    // The exam print dialog with its report box unchecked (printing during
    // the exam off); optional.
    std::function<void()> printDialog;
    // Saves the exam (AutoSalvar); returns true when saved.
    std::function<bool()> save;
};
struct ExamEndOutcome {
    bool recordsWritten = false;  // ROS/RES written for the print dialog
    bool printDialogOffered = false;
    bool numberWritten = false;   // SANEXAME.TXT
    bool saved = false;
};
ExamEndOutcome FinishExam(Workstation& ws, RecordingFiles& recording, const ExamEndHooks& hooks);

// The first data window cancelled: recording files closed, the previous
// last exam number back.
void AbandonExam(Workstation& ws, RecordingFiles& recording);

// SANEXAME.TXT: exactly 10 bytes, blank-padded, no terminator, replaced in
// one step. False when it could not be written.
bool WriteLastExamNumberFile(const PathMap& paths, const QString& number);
// "C:\ZORVDAT\SANEXAME.TXT", as the operator is told of it.
QString LastExamNumberFileDosPath();

// ---- the whole exam ------------------------------------------------------------

// The windows of the exam loops that are connected, by step, and what runs
// around them. A step without a window is passed in the direction of the
// last window (as OK after OK or "finish", as Cancel after Cancel) and says
// so in the log.
struct ExamLoopSteps {
    std::map<ReviewStep, std::function<StepResult()>> windows;
    // After the exam window closes (OK or Cancel): the acquisition stopped
    // and the mark table TMP\MARCA.001 written.
    std::function<void()> afterExamWindow;
    // Snapshot 0 loaded for the measurement window; the trend data prepared
    // for the register viewer.
    std::function<void()> loadSnapshotZero;
    std::function<void()> prepareTrends;
};

// The heart rate of the last snapshot (TMP\EXM.nnn of NumRegistros - 1)
// into ExamHeader.Frequencia (3 characters); false when there is none.
bool CopyRestingRate(Workstation& ws);

// The preparations a transition asks for before its window opens.
void PrepareExamWindow(Workstation& ws, ExamSetupState& state, ExamLoopTransition::Prepare prepare);

enum class ExamRunOutcome { Refused, Abandoned, Finished };
struct ExamRunResult {
    ExamRunOutcome outcome = ExamRunOutcome::Refused;
    int refusedText = 0;   // UiText of the failed start check
    ExamEndOutcome end;
    std::vector<ReviewStep> shown;  // the steps in the order they ran
};

// One exam from the start command to its end: the start checks (the first
// failure shown, nothing started), `loadPatient` (the selected row into the
// header), the start steps, the loop of windows, and the end of the exam or
// its abandonment.
ExamRunResult RunExam(Workstation& ws, ExamKind kind, const ExamStartFacts& facts, ExamSetupState& state,
                      ExamStartEnvironment& env, const std::function<void()>& loadPatient,
                      const ExamLoopSteps& steps, const ExamEndHooks& endHooks);

// ---- the data windows' fields and rules -----------------------------------

// Every field of the data windows as the operator typed it, by record name.
struct SetupFields {
    QString ExameN, Convenio, Paciente, Indicacao, Sexo, Idade, Peso, Marcapasso, Estatura, Individuo;
    QString Data;  // "dd/mm/aa"
    QString Hora;  // "HH:MM"
    QString Finalidade, DadosClinicos, Medicamentos, Responsavel, Temperatura, FCMaxima, FCSubmaxima;
    QString Ergometro, Protocolo, Preavaliacao, Titulo;
    std::array<QString, 13> Derivacoes;
};

// The record names `SetSetupField` accepts, in window order.
const std::vector<const char*>& SetupFieldNames();
// Sets a field by its record name ("Peso", "ExameN", "Derivacao1" … 13);
// false for an unknown name.
bool SetSetupField(SetupFields& f, const QString& name, const QString& value);
// The value of a field by its record name ("" for an unknown name).
QString SetupFieldValue(const SetupFields& f, const QString& name);

// The fields as the windows show them on activation: from the header, the
// date and time from `state` in mode 0 and from the header otherwise, the
// pre-evaluation from the results.
SetupFields FieldsFromRecords(const ExamHeader& h, const ExamResults& r, const ExamSetupState& state);

// The fields a data window shows when it opens, with its defaults: the
// closed lists (pacemaker "Não", activity "Sedentario") their first item
// when the record holds none; for the
// exercise data in mode 0 the age from the birth date (when empty) and both
// heart-rate targets, written into the header too; the ergometer "Esteira"
// with "Bruce" when either is empty; the temperature "20"; the
// pre-evaluation "Sadio". The other-exam window proposes the standard lead
// names when none are set.
SetupFields ActivationFields(ReviewStep window, ExamHeader& h, const ExamResults& r, const ExamSetupState& state,
                             const UiTextTable& texts, int deriv13, const QDate& today);

// "dd/mm/aa" of a date; the header's six digits as "dd/mm/aa".
QString DateBoxText(const QDate& d);
QString DateBoxFromHeader(const ExamHeader& h);

// Exam date as typed: day, month, two-digit year; the year is a leap year
// when divisible by 4 (00 included).
bool ValidExamDate(const QString& ddmmaa);
// Hour and minute of "HH:MM" (lenient: empty reads 0).
bool ValidHour(const QString& hhmm);
bool ValidMinute(const QString& hhmm);
// Not empty and none of \ / : * ? " < > |.
bool ValidNameText(const QString& text);

// The heart-rate targets of an age: 220 - age and 85 % of it computed in
// floating point and truncated, each "%.03d".
struct HeartRateTargets {
    QString maxima, submaxima;
};
HeartRateTargets TargetsForAge(int age);

// Memos: the number of lines of a memo text; whether Enter may open
// another line (fewer than `maxLines` lines now).
int MemoLineCount(const QString& text);
bool MemoEnterAllowed(const QString& text, int maxLines);
inline constexpr int kClinicalDataLines = 4, kMedicationLines = 3;
inline constexpr int kClinicalDataWidth = 283, kMedicationWidth = 212;
// The risk factors offered beside the clinical data.
QStringList RiskFactorItems(const UiTextTable& texts);
// `text` + `item` when the result stays within `width` characters (a line
// break counts 2, as stored); nullopt when it would not fit.
std::optional<QString> AppendWithin(const QString& text, const QString& item, int width);
// A memo's text as stored: line breaks as CR LF, cut at the field width.
std::string MemoBytes(const QString& text, int width);
QString MemoText(std::string_view bytes);

// Phrases: the identifiers of a favourites file (C:\ZORVDAT\FINALIDA.LST,
// DADOSCLI.LST, CONCLCOM.LST; one a line, empty when the file is missing);
// the text of phrase `id` (C:\ZORVDAT\<id>.FRP, at most `maxChars`
// characters, lines as "\n"), nullopt when the identifier may not name a file or the file cannot
// be read (the window then shows UiText 224); and a phrase put into a box:
// ModoFrase 1 replaces the text, otherwise the phrase goes after the text's
// last line (after a blank in a one-line box), cut to `width` as stored.
QStringList PhraseFavourites(const PathMap& paths, const char* listFile);
std::optional<QString> ReadPhrase(const PathMap& paths, const QString& id, int maxChars = 354);
QString ApplyPhrase(const QString& text, const QString& phrase, int modoFrase, bool multiLine, int width);

// Keys accepted by the number boxes: digits and control keys.
bool NumberBoxAccepts(QChar c);

// The protocol list of an ergometer: the ten fixed treadmill protocols,
// "RAMPA", "RAMPA LIVRE" and the programmed one; or "Astrand", "_Balke",
// "Atleta Astrand" and the programmed cycle protocol.
QStringList ProtocolItems(bool bicycle, const ProtocolState& protocols);
bool IsBicycle(const QString& ergometro, const UiTextTable& texts);

// The result of a data window's "AVANÇA" (or "OK").
struct SetupCheck {
    bool ok = true;
    QString field;    // record name of the field to focus
    QString message;  // what the error display shows
    static SetupCheck Pass() { return {}; }
};

// Everything the rules need besides the fields.
struct SetupContext {
    ExamHeader& header;
    ExamResults& results;
    ExamSetupState& state;
    const SystemConfig& config;
    const ProtocolState& protocols;
    const UiTextTable& texts;
    const PathMap& paths;
    // The ramp planner for "RAMPA" / "RAMPA LIVRE": true when it closed with
    // OK, having filled the ramp fields and `rampLabels`. Unset: the planner
    // is not available and a ramp protocol is refused.
    std::function<bool(const QString& protocol, StageLabels& rampLabels)> rampPlanner;
};

// Patient data (TfrmDadosPaciente) "AVANÇA"/"OK": stores the fields, then
// checks date, hour, minute, exam number and patient.
SetupCheck AdvancePatientData(const SetupFields& f, SetupContext& ctx);

// Exercise data (TfrmDadosEx1) "AVANÇA": stores every field, GrupoVO2,
// checks, the ramp rules and planner, the stage table.
SetupCheck AdvanceExerciseData(const SetupFields& f, SetupContext& ctx);
// The storing of "AVANÇA" without checks (also "IMPRIME").
void StoreExerciseData(const SetupFields& f, SetupContext& ctx);
// "VOLTA": date, time, temperature, heart rates, ergometer and protocol.
void StoreExerciseBack(const SetupFields& f, ExamHeader& h);
// Age changed (or the window activated in mode 0): both targets recomputed.
void RecomputeTargets(SetupFields& f);

// Other exam (TfrmOutros) "AVANÇA": title, protocol, its stage table from
// the library (C:\ZORVDAT\<name>.POE; an empty one when the file does not
// exist), the lead names.
SetupCheck AdvanceOtherExam(const SetupFields& f, SetupContext& ctx);

// The exam window prepared before it opens (the loop's preparations):
// rest of an exercise test (pressures "000", header UiText 37, phase Rest,
// the standard lead names, stage 1), recovery of an exercise test (header
// "ZORV88 - " + UiText 41, phase Recovery, stage 1), other exam (pressures
// "000", "ZORV88 - <title>", phase OtherExam, current label = first stage
// or nothing and the protocol name emptied when it has no stages).
void PrepareExerciseRest(ExamHeader& h, ExamSetupState& state, const UiTextTable& texts, int deriv13);
void PrepareExerciseRecovery(ExamSetupState& state, const UiTextTable& texts);
void PrepareOtherExamWindow(ExamHeader& h, ExamSetupState& state);

// Clinical data (TfrmDadosEx2) "AVANÇA": purpose and responsible, the
// responsible check, then the memos; the pre-evaluation when it applies.
SetupCheck AdvanceClinicalData(const SetupFields& f, SetupContext& ctx);

// Data during the exam (TfrmDadEx2Dur) "OK".
void StoreDuringExamData(const SetupFields& f, ExamHeader& h);

// The lead names of the exercise test: the 12 standard names and the 13th
// lead's after Deriv13.
std::array<QString, 13> StandardLeadNames(int deriv13);

}  // namespace zorv
