/*
 * The exam set-up flow and the rules of its data windows. RunExam refuses a start on the first
 * failed fact check. Otherwise it selects the patient, resets records and recording in
 * RunExamStartSteps, then drives RunExamLoop. Its callback prepares each window, runs the window's
 * callback and re-syncs the parser status, and the exam ends through FinishExam or AbandonExam.
 * SetupFields is the text form the windows edit: FieldsFromRecords and ActivationFields fill it
 * from the header, results and ExamSetupState. The Advance functions store it back and return the
 * first failing SetupCheck, naming the field and the message.
 */
#include "app/exam_setup.h"

#include <QFile>
#include <QLoggingCategory>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/leads.h"
#include "acquisition/recording.h"
#include "app/exam_records.h"
#include "app/startup.h"
#include "config/system_config.h"
#include "app/workstation.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"
#include "exam/snapshot_record.h"
#include "protocols/cycle_protocols.h"
#include "protocols/ergometer_range.h"
#include "protocols/protocol_files.h"
#include "protocols/treadmill_protocols.h"

Q_LOGGING_CATEGORY(zorvSetup, "zorv.exam.setup")

namespace zorv {
namespace {

std::string Bytes(const QString& s) { return Cp1252Encode(s).toStdString(); }

long Lenient(const QString& s) { return LenientToLong(Bytes(s)); }

// "dd/mm/aa" -> day, month, year digits (lenient per part).
struct DateParts {
    int day, month, year;
};
// Padding to eight characters keeps the three mid() calls inside the text; the parts start at 0, 3
// and 6, skipping the separators.
DateParts SplitDate(const QString& ddmmaa) {
    const QString s = ddmmaa.leftJustified(8, QLatin1Char(' '));
    return {static_cast<int>(Lenient(s.mid(0, 2))), static_cast<int>(Lenient(s.mid(3, 2))),
            static_cast<int>(Lenient(s.mid(6, 2)))};
}

// "dd/mm/aa" -> the header's six digits.
QString HeaderDate(const QString& ddmmaa) {
    // Keeps only digits, at most six: "12/03/24" becomes "120324", the header's ddMMyy form.
    QString digits;
    for (const QChar c : ddmmaa)
        if (c.isDigit()) digits += c;
    return digits.left(6);
}

// A failed check carries the field name, for the window to focus, and the message to show.
SetupCheck Fail(const char* field, const QString& message) { return {false, QString::fromLatin1(field), message}; }

}  // namespace

// ---- start ---------------------------------------------------------------------

int FirstFailedStartCheck(const ExamStartFacts& f) {
    // Checks run in this order and the first failure wins; the result is a UiText number, and 0
    // means all passed.
    if (f.freeUnits < kMinimumFreeUnitsForExam) return 31;
    if (!f.programRunning) return 35;
    if (f.databaseInUse && f.selectedPatientId == 0) return 645;
    return 0;
}

int MaintenanceWarning(int model, const MaintenanceLevels& m) {
    // Only models 0 and 4 get maintenance warnings.
    if (model != 0 && model != 4) return 0;
    // The lock level is tested first, so a count past both levels gives text 40, not 27.
    if (m.examCount >= m.lockLevel) return 40;
    if (m.examCount >= m.warningLevel) return 27;
    return 0;
}

std::int64_t WorkingDiskFreeUnits(const QString& hostFolder) { return SystemDiskSpace().FreeUnits(hostFolder); }

// Reads three lines in order: warning level, lock level, exam count. A missing file or missing
// line keeps the MaintenanceLevels default for that value.
MaintenanceLevels ReadMaintenanceLevels(const PathMap& paths) {
    MaintenanceLevels m;
    QFile f(paths.ToHost(QStringLiteral("C:\\ZORVDAT\\MANZORV.TXT")));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return m;
    long* values[3] = {&m.warningLevel, &m.lockLevel, &m.examCount};
    for (long* v : values) {
        // readLine(20) returns at most 19 bytes, so a longer line is split and its rest is read as
        // the next value.
        const QByteArray line = f.readLine(20);
        if (!line.isEmpty()) *v = LenientToLong(std::string_view(line.constData(), std::size_t(line.size())));
    }
    return m;
}

// A missing file gives an empty number; otherwise only the first 10 bytes are parsed.
QString ReadLastExamNumber(const PathMap& paths) {
    QFile f(paths.ToHost(QStringLiteral("C:\\ZORVDAT\\SANEXAME.TXT")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return LastExamNumberFromFile(f.read(10));
}

bool RunExamStartSteps(Workstation& ws, ExamKind kind, ExamSetupState& state, ExamStartEnvironment& env) {
    // The working set cleared, the header and results reset, the next
    // number handed out (steps 1, 2, 3, 7 and the report kind).
    const bool numbered = StartExamRecords(ws, kind);
    if (env.resetInExamRecords) env.resetInExamRecords();
    // The state is wiped before mode and kind are set, so nothing from a previous exam survives
    // into the new one.
    state = ExamSetupState{};
    state.mode = kSetupNew;
    state.kind = kind;
    // The continuous recording: 13 files created empty.
    for (const RecordingFiles::OpenFailure& f : env.recording.Open(ws.paths.WorkingSet())) {
        qCWarning(zorvSetup) << "cannot create" << RecordingFiles::FileName(f.fileIndex) << std::strerror(f.error);
        ws.services.errors.ShowErrorMessage(ws.texts.Text(36));
    }
    state.date = env.now.date();
    // Seconds are dropped, so the time box and the header's HH:mm agree.
    state.time = QTime(env.now.time().hour(), env.now.time().minute());
    SetFieldText(ws.header.Data, env.now.toString(QStringLiteral("ddMMyy")));
    SetFieldText(ws.header.Hora, env.now.toString(QStringLiteral("HH:mm")));
    // The maintenance warning applies only to exercise tests, and it is shown but does not stop
    // the start.
    if (kind == kExerciseTest) {
        if (const int warning = MaintenanceWarning(ws.config.TipoEsteira, env.maintenance))
            ws.services.errors.ShowErrorMessage(ws.texts.Text(warning));
    }
    // TipoRelatorio: the results reset set it (2, or for the exercise test
    // 2 with the free-format model, else 0).
    qCInfo(zorvSetup) << "exam start, kind" << int(kind) << "number" << FieldText(ws.header.ExameN);
    return numbered;
}

QString LastExamNumberFileDosPath() { return QStringLiteral("C:\\ZORVDAT\\SANEXAME.TXT"); }

// The file always holds exactly 10 bytes: "123" is written as "123" plus seven spaces, and a
// longer number is cut to its first 10 bytes.
bool WriteLastExamNumberFile(const PathMap& paths, const QString& number) {
    QByteArray bytes = Cp1252Encode(number).left(10);
    bytes.append(QByteArray(10 - bytes.size(), ' '));
    return WriteFileAtomically(paths.ToHost(LastExamNumberFileDosPath()), bytes);
}

// Closes the recording first, writes records only when ImpRegDurExame is 1, records the number in
// memory and in SANEXAME.TXT, then marks the exam unsaved before the optional auto-save runs.
ExamEndOutcome FinishExam(Workstation& ws, RecordingFiles& recording, const ExamEndHooks& hooks) {
    ExamEndOutcome out;
    recording.Close();
    if (ws.config.ImpRegDurExame == 1) {
        out.recordsWritten = SaveExamRecords(ws);
        if (hooks.printDialog) {
            hooks.printDialog();
            out.printDialogOffered = true;
        }
    }
    const QString number = FieldText(ws.header.ExameN);
    ws.archive.lastExamNumber = number;
    out.numberWritten = WriteLastExamNumberFile(ws.paths, number);
    if (!out.numberWritten) {
        qCWarning(zorvSetup) << "SANEXAME.TXT could not be written";
        ws.services.errors.ShowErrorMessage(LastNumberNotWrittenText(ws.texts, LastExamNumberFileDosPath()));
    }
    // An other-type exam is marked as having conclusions at its end.
    if (ws.header.Tipo == kOtherExam) ws.header.Conclusoes = 1;
    // Until a save takes it, the exam is only in the working set.
    ws.archive.unsavedExam = true;
    // The save hook runs only with AutoSalvar equal to 1; without a hook, saved stays false.
    if (ws.config.AutoSalvar == 1 && hooks.save) out.saved = hooks.save();
    qCInfo(zorvSetup) << "exam ended, number" << number << (out.saved ? "saved" : "not saved");
    return out;
}

// Gives the handed-out number back so the next exam can reuse it.
void AbandonExam(Workstation& ws, RecordingFiles& recording) {
    recording.Close();
    CancelExamNumber(ws);
    qCInfo(zorvSetup) << "exam set-up abandoned; last number back to" << ws.archive.lastExamNumber;
}

// ---- the loop -------------------------------------------------------------------

bool CopyRestingRate(Workstation& ws) {
    // Takes the newest snapshot: with NumRegistros 5 it reads TMP\EXM.004, and with no snapshots
    // it returns false.
    const int last = ws.results.NumRegistros - 1;
    if (last < 0) return false;
    SnapshotRecord snap{};
    const QString path = ws.paths.ToHost(QStringLiteral("TMP\\EXM.%1").arg(last, 3, 10, QLatin1Char('0')));
    if (!ReadSnapshotHeader(path, snap)) return false;
    // Only the first three bytes of the snapshot's heart rate go to the header.
    SetFieldBytes(ws.header.Frequencia, FieldBytes(snap.FC).substr(0, 3));
    return true;
}

void PrepareExamWindow(Workstation& ws, ExamSetupState& state, ExamLoopTransition::Prepare prepare) {
    using P = ExamLoopTransition::Prepare;
    // Prepare None returns at once; every other case falls through to the beep setting and the
    // status sync below.
    switch (prepare) {
        case P::None: return;
        case P::ExerciseRest: PrepareExerciseRest(ws.header, state, ws.texts, ws.config.Deriv13); break;
        case P::ExerciseRecovery: PrepareExerciseRecovery(state, ws.texts); break;
        case P::OtherExam: PrepareOtherExamWindow(ws.header, state); break;
        case P::RestingRest:
            state.phase = 0;
            state.caption = ws.texts.Text(37);
            break;
    }
    // The amplifier beeps with the QRS when so configured.
    ws.protocol.Beep(ws.config.Bip != 0);
    SyncLiveExamStatus(ws);
    // The parser's stage index is nextStage minus one; the exercise and other-exam preparations
    // set nextStage to 1, giving index 0.
    SetLiveExamPhase(ws, state.phase, state.nextStage - 1);
}

ExamRunResult RunExam(Workstation& ws, ExamKind kind, const ExamStartFacts& facts, ExamSetupState& state,
                      ExamStartEnvironment& env, const std::function<void()>& loadPatient,
                      const ExamLoopSteps& steps, const ExamEndHooks& endHooks) {
    ExamRunResult result;
    // A refused start changes no records: it only reports the text and returns it in refusedText.
    if (const int text = FirstFailedStartCheck(facts)) {
        ws.services.errors.ShowErrorMessage(ws.texts.Text(text));
        result.refusedText = text;
        qCInfo(zorvSetup) << "exam start refused, UiText" << text;
        return result;
    }
    // Without the patient database the current patient is 0.
    ws.currentPatient = facts.databaseInUse ? facts.selectedPatientId : 0;
    if (facts.databaseInUse && loadPatient) loadPatient();
    RunExamStartSteps(ws, kind, state, env);
    auto readFacts = [&ws] { return ReviewFacts{ws.header.Tipo, ws.results.NumRegistros, ws.results.NumGraf}; };
    // A step without a window is passed in the direction the operator was
    // going: forward after OK, back after a "VOLTA".
    StepResult direction = StepResult::Ok;
    const ExamLoopOutcome outcome = RunExamLoop(kind, readFacts, [&](const ExamLoopTransition& t) {
        PrepareExamWindow(ws, state, t.prepare);
        if (t.copyRestingRate) CopyRestingRate(ws);
        if (t.loadSnapshotZero && steps.loadSnapshotZero) steps.loadSnapshotZero();
        if (t.prepareTrends && steps.prepareTrends) steps.prepareTrends();
        result.shown.push_back(t.next);
        // A step without a window repeats the last direction: Cancel after a Cancel, otherwise Ok.
        StepResult r = direction == StepResult::Cancel ? StepResult::Cancel : StepResult::Ok;
        auto it = steps.windows.find(t.next);
        // A window counts only when its callback is non-empty; an empty std::function is treated
        // as missing.
        if (it != steps.windows.end() && it->second) {
            r = it->second();
        } else {
            qCInfo(zorvSetup) << ReviewStepWindow(t.next) << "is not available yet: the exam passes it"
                              << (r == StepResult::Cancel ? "backwards" : "forwards");
        }
        direction = r;
        // Runs right after the exam window returns, before the status sync.
        if (t.next == ReviewStep::Exame && steps.afterExamWindow) steps.afterExamWindow();
        // Data windows change the targets and the kind the parser reads.
        SyncLiveExamStatus(ws);
        return r;
    });
    // An abandoned loop hands the exam number back and skips FinishExam entirely.
    if (outcome == ExamLoopOutcome::Abandoned) {
        AbandonExam(ws, env.recording);
        result.outcome = ExamRunOutcome::Abandoned;
        return result;
    }
    result.end = FinishExam(ws, env.recording, endHooks);
    result.outcome = ExamRunOutcome::Finished;
    return result;
}

// ---- fields --------------------------------------------------------------------

namespace {

struct FieldRef {
    const char* name;
    QString SetupFields::*member;
};
// The single name-to-member table behind SetSetupField, SetupFieldValue and SetupFieldNames; the
// 13 lead names are handled apart from it.
constexpr FieldRef kFieldRefs[] = {
    {"ExameN", &SetupFields::ExameN},         {"Convenio", &SetupFields::Convenio},
    {"Paciente", &SetupFields::Paciente},     {"Indicacao", &SetupFields::Indicacao},
    {"Sexo", &SetupFields::Sexo},             {"Idade", &SetupFields::Idade},
    {"Peso", &SetupFields::Peso},             {"Marcapasso", &SetupFields::Marcapasso},
    {"Estatura", &SetupFields::Estatura},     {"Individuo", &SetupFields::Individuo},
    {"Data", &SetupFields::Data},             {"Hora", &SetupFields::Hora},
    {"Finalidade", &SetupFields::Finalidade}, {"DadosClinicos", &SetupFields::DadosClinicos},
    {"Medicamentos", &SetupFields::Medicamentos}, {"Responsavel", &SetupFields::Responsavel},
    {"Temperatura", &SetupFields::Temperatura}, {"FCMaxima", &SetupFields::FCMaxima},
    {"FCSubmaxima", &SetupFields::FCSubmaxima}, {"Ergometro", &SetupFields::Ergometro},
    {"Protocolo", &SetupFields::Protocolo},   {"Preavaliacao", &SetupFields::Preavaliacao},
    {"Titulo", &SetupFields::Titulo},
};

}  // namespace

const std::vector<const char*>& SetupFieldNames() {
    // Built once on first call: the table names in order, then Derivacao1 to Derivacao13.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const FieldRef& r : kFieldRefs) v.push_back(r.name);
        static const char* leads[13] = {"Derivacao1", "Derivacao2",  "Derivacao3",  "Derivacao4", "Derivacao5",
                                        "Derivacao6", "Derivacao7",  "Derivacao8",  "Derivacao9", "Derivacao10",
                                        "Derivacao11", "Derivacao12", "Derivacao13"};
        for (const char* l : leads) v.push_back(l);
        return v;
    }();
    return names;
}

// Returns false for unknown names. "Derivacao7" sets index 6 with the value cut to 4 characters;
// "Derivacao0" and "Derivacao14" are rejected.
bool SetSetupField(SetupFields& f, const QString& name, const QString& value) {
    for (const FieldRef& r : kFieldRefs)
        if (name == QLatin1String(r.name)) {
            f.*(r.member) = value;
            return true;
        }
    if (name.startsWith(QLatin1String("Derivacao"))) {
        bool ok = false;
        const int n = name.mid(9).toInt(&ok);
        if (ok && n >= 1 && n <= 13) {
            f.Derivacoes[static_cast<std::size_t>(n - 1)] = value.left(4);
            return true;
        }
    }
    return false;
}

// An unknown name yields an empty string, the same as an empty field.
QString SetupFieldValue(const SetupFields& f, const QString& name) {
    for (const FieldRef& r : kFieldRefs)
        if (name == QLatin1String(r.name)) return f.*(r.member);
    if (name.startsWith(QLatin1String("Derivacao"))) {
        bool ok = false;
        const int n = name.mid(9).toInt(&ok);
        if (ok && n >= 1 && n <= 13) return f.Derivacoes[static_cast<std::size_t>(n - 1)];
    }
    return {};
}

QString DateBoxText(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yy")); }

QString DateBoxFromHeader(const ExamHeader& h) {
    // Pads or cuts the header date to six characters, so "010224" shows as "01/02/24" and an empty
    // date as blanks with slashes.
    const QString d = FieldText(h.Data).leftJustified(6, QLatin1Char(' '), true);
    return d.mid(0, 2) + QLatin1Char('/') + d.mid(2, 2) + QLatin1Char('/') + d.mid(4, 2);
}

SetupFields FieldsFromRecords(const ExamHeader& h, const ExamResults& r, const ExamSetupState& state) {
    SetupFields f;
    f.ExameN = FieldText(h.ExameN);
    f.Convenio = FieldText(h.Convenio);
    f.Paciente = FieldText(h.Paciente);
    f.Indicacao = FieldText(h.Indicacao);
    f.Sexo = FieldText(h.Sexo);
    f.Idade = FieldText(h.Idade);
    f.Peso = FieldText(h.Peso);
    f.Marcapasso = FieldText(h.Marcapasso);
    f.Estatura = FieldText(h.Estatura);
    f.Individuo = FieldText(h.Individuo);
    // A new exam shows the start time from the set-up state; review modes, or a new state without
    // a date, show the header's stored date and time.
    if (state.mode == kSetupNew && state.date.isValid()) {
        f.Data = DateBoxText(state.date);
        f.Hora = state.time.toString(QStringLiteral("HH:mm"));
    } else {
        f.Data = DateBoxFromHeader(h);
        f.Hora = FieldText(h.Hora);
    }
    f.Finalidade = FieldText(h.Finalidade);
    f.DadosClinicos = MemoText(FieldBytes(h.DadosClinicos));
    f.Medicamentos = MemoText(FieldBytes(h.Medicamentos));
    f.Responsavel = FieldText(h.Responsavel);
    f.Temperatura = FieldText(h.Temperatura);
    f.FCMaxima = FieldText(h.FCMaxima);
    f.FCSubmaxima = FieldText(h.FCSubmaxima);
    f.Ergometro = FieldText(h.Ergometro);
    f.Protocolo = FieldText(h.Protocolo);
    f.Preavaliacao = FieldText(r.Preavaliacao);
    f.Titulo = FieldText(h.Titulo);
    f.Derivacoes = state.leadNames;
    return f;
}

SetupFields ActivationFields(ReviewStep window, ExamHeader& h, const ExamResults& r, const ExamSetupState& state,
                             const UiTextTable& t, int deriv13, const QDate& today) {
    // The header is not const here: on DadosEx1 for a new exam, the recomputed heart-rate targets
    // are written straight into it.
    SetupFields f = FieldsFromRecords(h, r, state);
    // The closed lists show their first item when the record holds none.
    if (f.Marcapasso.isEmpty()) f.Marcapasso = t.Text(142);
    if (window == ReviewStep::DadosEx1 && f.Individuo.isEmpty()) f.Individuo = t.Text(117);
    if (window == ReviewStep::DadosEx1) {
        if (state.mode == kSetupNew) {
            // Age comes from the birth date only when the box is empty and the fill succeeds.
            if (f.Idade.isEmpty() && FillAgeFromBirthDate(h, today)) f.Idade = FieldText(h.Idade);
            RecomputeTargets(f);
            SetFieldText(h.FCMaxima, f.FCMaxima);
            SetFieldText(h.FCSubmaxima, f.FCSubmaxima);
        }
        // If either box is empty, both are replaced, so the ergometer and protocol never disagree.
        if (f.Ergometro.isEmpty() || f.Protocolo.isEmpty()) {
            f.Ergometro = t.Text(208);
            f.Protocolo = QStringLiteral("Bruce");
        }
        if (f.Temperatura.isEmpty()) f.Temperatura = QStringLiteral("20");
    }
    if ((window == ReviewStep::DadosEx1 || window == ReviewStep::DadosEx2) && f.Preavaliacao.isEmpty())
        f.Preavaliacao = t.Text(211);
    // Standard lead names are used only when all 13 are empty; one named lead keeps the whole set
    // as stored.
    if (window == ReviewStep::Outros) {
        bool anyLead = false;
        for (const QString& n : f.Derivacoes) anyLead = anyLead || !n.isEmpty();
        if (!anyLead) f.Derivacoes = StandardLeadNames(deriv13);
    }
    return f;
}

// ---- single rules --------------------------------------------------------------

bool ValidExamDate(const QString& ddmmaa) {
    const DateParts d = SplitDate(ddmmaa);
    // The month is checked before it indexes kDays.
    if (d.month < 1 || d.month > 12 || d.day < 1) return false;
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDays[d.month - 1];
    // The leap rule uses the two-digit year: "29/02/24" passes, while "29/02/23" fails.
    if (d.month == 2 && d.year % 4 != 0) days = 28;
    return d.day <= days;
}

bool ValidHour(const QString& hhmm) {
    // Only the first two characters are read as the hour.
    const long h = Lenient(hhmm.left(2));
    return h >= 0 && h <= 23;
}

bool ValidMinute(const QString& hhmm) {
    const int colon = static_cast<int>(hhmm.indexOf(QLatin1Char(':')));
    // The minutes follow the colon when there is one; otherwise they are read from position 3.
    const long m = Lenient(colon >= 0 ? hhmm.mid(colon + 1) : hhmm.mid(3));
    return m >= 0 && m <= 59;
}

// Empty text is rejected, and so is any text holding one of the listed characters.
bool ValidNameText(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (QStringLiteral("\\/:*?\"<>|").contains(c)) return false;
    return true;
}

HeartRateTargets TargetsForAge(int age) {
    // A blank header serves as scratch, so the targets come from SetDefaultHeartRateTargets alone.
    ExamHeader h{};
    SetDefaultHeartRateTargets(h, age);
    return {FieldText(h.FCMaxima), FieldText(h.FCSubmaxima)};
}

// CRLF is folded to LF first so each line break counts once: "a\r\nb" gives 2 lines, and empty
// text gives 0.
int MemoLineCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return static_cast<int>(t.count(QLatin1Char('\n'))) + 1;
}

// Enter is accepted only while the text has fewer lines than the limit.
bool MemoEnterAllowed(const QString& text, int maxLines) { return MemoLineCount(text) < maxLines; }

// Five UiTexts, 193 to 197, then a fixed last item.
QStringList RiskFactorItems(const UiTextTable& texts) {
    QStringList items;
    for (int n = 193; n <= 197; ++n) items << texts.Text(n);
    items << QStringLiteral(" stress,");
    return items;
}

namespace {
// The length after storage, where each line break becomes CRLF: "ab\ncd" counts 6.
int StoredLength(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return static_cast<int>(t.size() + t.count(QLatin1Char('\n')));
}
}  // namespace

// Returns nothing when the stored form would pass the width; otherwise it returns the joined text.
std::optional<QString> AppendWithin(const QString& text, const QString& item, int width) {
    const QString joined = text + item;
    if (StoredLength(joined) > width) return std::nullopt;
    return joined;
}

std::string MemoBytes(const QString& text, int width) {
    QString t = text;
    // Normalising to LF first keeps existing CRLF pairs from becoming CR CR LF.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    std::string b = Bytes(t);
    if (static_cast<int>(b.size()) > width) b.resize(static_cast<std::size_t>(width));
    return b;
}

QString MemoText(std::string_view bytes) {
    QString t = Cp1252Decode(bytes);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// Each trimmed non-empty line is one phrase id; a missing file gives an empty list.
QStringList PhraseFavourites(const PathMap& paths, const char* listFile) {
    QFile f(paths.ToHost(QStringLiteral("C:\\ZORVDAT\\") + QString::fromLatin1(listFile)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList ids;
    for (QString line : Cp1252Decode(f.readAll().toStdString()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.isEmpty()) ids << line;
    }
    return ids;
}

std::optional<QString> ReadPhrase(const PathMap& paths, const QString& id, int maxChars) {
    const QString name = id.trimmed();
    // The id must be at most 8 characters, hold no colon and pass IsAcceptableFileName, and is
    // read as C:\ZORVDAT\<id>.FRP.
    if (name.size() > 8 || !IsAcceptableFileName(name) || name.contains(QLatin1Char(':'))) return std::nullopt;
    QFile f(paths.ToHost(QStringLiteral("C:\\ZORVDAT\\") + name + QStringLiteral(".FRP")));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte more than the limit is read; the text ends at the first NUL and is then cut to
    // maxChars.
    QByteArray bytes = f.read(maxChars + 1);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
    bytes.truncate(maxChars);
    return MemoText(bytes.toStdString());
}

QString ApplyPhrase(const QString& text, const QString& phrase, int modoFrase, bool multiLine, int width) {
    QString joined;
    // With modoFrase 1, or an empty box, the phrase replaces the text; otherwise it is appended
    // after a newline or a space.
    if (modoFrase == 1 || text.isEmpty())
        joined = phrase;
    else
        joined = text + (multiLine ? QStringLiteral("\n") : QStringLiteral(" ")) + phrase;
    if (!multiLine) joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The round trip through MemoBytes cuts the result to the stored width.
    return MemoText(MemoBytes(joined, width));
}

// Control characters (below 32) pass so that editing keys work in the number boxes.
bool NumberBoxAccepts(QChar c) { return c.isDigit() || c.unicode() < 32; }

// The fixed protocol names come first and the programmed protocol's name comes last, for both
// ergometers.
QStringList ProtocolItems(bool bicycle, const ProtocolState& protocols) {
    QStringList items;
    if (bicycle) {
        items << QStringLiteral("Astrand") << QStringLiteral("_Balke") << QStringLiteral("Atleta Astrand")
              << FieldText(protocols.cycle.Nome);
        return items;
    }
    for (const char* name : {"Bruce", "Bruce modificado", "Ellestad", "Memorial Hospital", "Naughton", "Kattus",
                             "Balke-Ware", "Balke", "Est. Astrand", "Servier", "RAMPA", "RAMPA LIVRE"})
        items << QString::fromLatin1(name);
    items << FieldText(protocols.treadmill.Nome);
    return items;
}

bool IsBicycle(const QString& ergometro, const UiTextTable& texts) { return ergometro == texts.Text(209); }

std::array<QString, 13> StandardLeadNames(int deriv13) {
    std::array<QString, 13> names;
    for (int i = 0; i < 13; ++i) names[static_cast<std::size_t>(i)] = QString::fromStdString(LeadName(i, false, deriv13));
    return names;
}

// ---- the windows' presses ------------------------------------------------------

namespace {

// Copies the patient-window fields shared by every exam kind.
void StoreIdentity(const SetupFields& f, ExamHeader& h) {
    SetFieldText(h.ExameN, f.ExameN);
    SetFieldText(h.Convenio, f.Convenio);
    SetFieldText(h.Paciente, f.Paciente);
    SetFieldText(h.Indicacao, f.Indicacao);
    SetFieldText(h.Sexo, f.Sexo);
    SetFieldText(h.Idade, f.Idade);
    SetFieldText(h.Peso, f.Peso);
    SetFieldText(h.Marcapasso, f.Marcapasso);
    SetFieldText(h.Estatura, f.Estatura);
}

void StoreDateTime(const SetupFields& f, ExamHeader& h) {
    SetFieldText(h.Data, HeaderDate(f.Data));
    SetFieldText(h.Hora, f.Hora);
}

// The date, hour and minute checks (UiText 221, 222, 223).
SetupCheck CheckDateTime(const SetupFields& f, const UiTextTable& t) {
    if (!ValidExamDate(f.Data)) return Fail("Data", t.Text(221));
    if (!ValidHour(f.Hora)) return Fail("Hora", t.Text(222));
    if (!ValidMinute(f.Hora)) return Fail("Hora", t.Text(223));
    return SetupCheck::Pass();
}

SetupCheck CheckNames(const SetupFields& f, const UiTextTable& t) {
    if (!ValidNameText(f.ExameN)) return Fail("ExameN", t.Text(217));
    if (!ValidNameText(f.Paciente)) return Fail("Paciente", t.Text(218));
    return SetupCheck::Pass();
}

// After each memo is stored, a zero byte is written at offsets 283 and 212.
void StoreMemos(const SetupFields& f, ExamHeader& h) {
    SetFieldBytes(h.DadosClinicos, MemoBytes(f.DadosClinicos, kClinicalDataWidth));
    h.DadosClinicos[283] = 0;
    SetFieldBytes(h.Medicamentos, MemoBytes(f.Medicamentos, kMedicationWidth));
    h.Medicamentos[212] = 0;
}

}  // namespace

// Fields are stored before the checks, so a failed check still leaves the header updated. An
// exercise test stores Individuo and skips the date and time; other exams store and check them.
SetupCheck AdvancePatientData(const SetupFields& f, SetupContext& ctx) {
    ExamHeader& h = ctx.header;
    StoreIdentity(f, h);
    if (ctx.state.kind == kExerciseTest)
        SetFieldText(h.Individuo, f.Individuo);
    else
        StoreDateTime(f, h);
    if (ctx.state.kind != kExerciseTest)
        if (SetupCheck c = CheckDateTime(f, ctx.texts); !c.ok) return c;
    return CheckNames(f, ctx.texts);
}

void RecomputeTargets(SetupFields& f) {
    // The targets come from the age text: an unreadable age goes to TargetsForAge as whatever
    // Lenient yields.
    const HeartRateTargets t = TargetsForAge(static_cast<int>(Lenient(f.Idade)));
    f.FCMaxima = t.maxima;
    f.FCSubmaxima = t.submaxima;
}

void StoreExerciseBack(const SetupFields& f, ExamHeader& h) {
    StoreDateTime(f, h);
    // The room temperature left empty is taken as 20 degrees.
    SetFieldText(h.Temperatura, f.Temperatura.trimmed().isEmpty() ? QStringLiteral("20") : f.Temperatura);
    SetFieldText(h.FCMaxima, f.FCMaxima);
    SetFieldText(h.FCSubmaxima, f.FCSubmaxima);
    SetFieldText(h.Ergometro, f.Ergometro);
    SetFieldText(h.Protocolo, f.Protocolo);
}

void StoreExerciseData(const SetupFields& f, SetupContext& ctx) {
    ExamHeader& h = ctx.header;
    StoreIdentity(f, h);
    SetFieldText(h.Individuo, f.Individuo);
    SetFieldText(h.Finalidade, f.Finalidade);
    StoreMemos(f, h);
    SetFieldText(h.Responsavel, f.Responsavel);
    StoreExerciseBack(f, h);
    // GrupoVO2 is 2 when Individuo equals UiText 117, else 3; later steps may overwrite it.
    ctx.results.GrupoVO2 = f.Individuo == ctx.texts.Text(117) ? 2 : 3;
    if (IsBicycle(f.Ergometro, ctx.texts) && PreEvaluationApplies(false, Bytes(f.Protocolo), true))
        SetFieldText(ctx.results.Preavaliacao, f.Preavaliacao);
}

// Stores every field first, then checks names, age, weight, date and time. The responsible person
// is required only in modes below kSetupReview.
SetupCheck AdvanceExerciseData(const SetupFields& f, SetupContext& ctx) {
    const UiTextTable& t = ctx.texts;
    ExamHeader& h = ctx.header;
    StoreExerciseData(f, ctx);
    if (SetupCheck c = CheckNames(f, t); !c.ok) return c;
    if (Lenient(f.Idade) == 0) return Fail("Idade", t.Text(219));
    if (Lenient(f.Peso) == 0) return Fail("Peso", t.Text(220));
    if (SetupCheck c = CheckDateTime(f, t); !c.ok) return c;
    if (ctx.state.mode < kSetupReview && f.Responsavel.trimmed().isEmpty()) return Fail("Responsavel", t.Text(679));

    const bool bicycle = IsBicycle(f.Ergometro, t);
    StageLabels rampLabels;
    bool haveRamp = false;
    // Ramp rules apply only to new treadmill exams whose protocol starts with "RAMPA". The
    // treadmill control must be 2, an age and a height are needed, and the planner must fill
    // rampLabels.
    if (ctx.state.mode == kSetupNew && !bicycle && f.Protocolo.startsWith(QLatin1String("RAMPA"))) {
        if (ctx.config.ControleEsteira != 2) return Fail("Protocolo", t.Text(576));
        if (Lenient(f.Idade) == 0) return Fail("Idade", t.Text(569));
        if (f.Estatura.trimmed().isEmpty())
            return Fail("Estatura", QStringLiteral("O campo Estatura deve estar preenchido para o Protocolo de Rampa!"));
        if (!ctx.rampPlanner) {
            qCWarning(zorvSetup) << "ramp planner not available: ramp protocol refused";
            // The empty message fails the press without a text to show.
            return Fail("Protocolo", QString());
        }
        if (!ctx.rampPlanner(f.Protocolo, rampLabels)) return Fail("Protocolo", QString());
        haveRamp = true;
    }

    // The stage table of the chosen protocol.
    ExamSetupState& s = ctx.state;
    std::string name = Bytes(f.Protocolo);
    if (!bicycle) {
        // A treadmill exam always stores the UiText 208 ergometer name; the normalised protocol
        // name may differ from the box, so it is written back.
        ctx.results.TipoErgometro = 2;
        SetFieldText(h.Ergometro, t.Text(208));
        const ProtocolFamily family =
            NormaliseTreadmillProtocol(name, s.labels, ctx.protocols.treadmillTable, haveRamp ? &rampLabels : nullptr);
        SetFieldBytes(h.Protocolo, name);
        s.table = StageTable{};
        if (family == ProtocolFamily::FixedTreadmill) {
            if (auto table = FixedTreadmillTable(name)) s.table = *table;
        } else if (family == ProtocolFamily::ProgrammedTreadmill) {
            s.table = ctx.protocols.treadmillTable;
        } else if (family == ProtocolFamily::Ramp) {
            // A ramp uses all kStageSlots, each labelled from the planner.
            s.table.count = kStageSlots;
            for (int i = 0; i < kStageSlots; ++i)
                SetFieldBytes(s.table.stage[static_cast<std::size_t>(i)].label, rampLabels.Get(i));
        } else {
            // A free protocol leaves the stage table empty.
            ctx.results.GrupoVO2 = 5;  // free protocol
        }
    } else {
        ctx.results.TipoErgometro = 1;
        NormaliseCycleProtocol(name, s.labels, ctx.protocols.cycleTable);
        SetFieldBytes(h.Protocolo, name);
        s.table = StageTable{};
        // A fixed cycle table is used first; a "PROB_" name takes the programmed cycle table, and
        // any other name leaves the table empty.
        if (auto table = FixedCycleTable(name))
            s.table = *table;
        else if (name.starts_with("PROB_"))
            s.table = ctx.protocols.cycleTable;
        if (PreEvaluationApplies(false, name, true)) {
            const bool female = FieldText(h.Sexo) == t.Text(116);
            const PreEvaluationResult pre = ApplyPreEvaluation(Bytes(f.Preavaliacao), female, s.labels);
            SetFieldBytes(ctx.results.Preavaliacao, pre.stored);
            if (pre.grupoVO2) ctx.results.GrupoVO2 = static_cast<std::uint8_t>(*pre.grupoVO2);
            if (pre.grupoDC) ctx.results.GrupoDC = static_cast<std::uint8_t>(*pre.grupoDC);
        }
    }
    // A protocol written for a faster treadmill (or kept over a change of
    // model) is refused before the exam window drives the model in use.
    if (ctx.state.mode == kSetupNew && ctx.config.ControleEsteira != 0) {
        if (const auto bad = FirstStageOutOfRange(ctx.config.TipoEsteira, name, s.table)) {
            qCInfo(zorvSetup) << "protocol refused: stage" << bad->stage << "beyond the range of model"
                              << ctx.config.TipoEsteira;
            return Fail("Protocolo", StageOutOfRangeText(t, bad->stage, Cp1252Decode(bad->label),
                                                         ErgometerRangeOf(ctx.config.TipoEsteira).maxSpeedTenthsMph));
        }
    }
    return SetupCheck::Pass();
}

// Never fails: a protocol without a file leaves an empty stage table, and lead names are cut to 4
// characters.
SetupCheck AdvanceOtherExam(const SetupFields& f, SetupContext& ctx) {
    ExamHeader& h = ctx.header;
    SetFieldText(h.Titulo, f.Titulo);
    SetFieldText(h.Protocolo, f.Protocolo);
    ExamSetupState& s = ctx.state;
    s.labels.Clear();
    s.table = StageTable{};
    OtherExamProtocol p{};
    if (ProtocolLibrary::OtherExam(ctx.paths).Read(f.Protocolo, &p))
        s.table = OtherExamStageTable(p, s.labels);
    else
        qCInfo(zorvSetup) << "other-exam protocol without a file: no stage table";
    for (std::size_t i = 0; i < 13; ++i) s.leadNames[i] = f.Derivacoes[i].left(4);
    return SetupCheck::Pass();
}

// Zeroes both pressures and starts phase 0 at the first stage label with the standard leads.
void PrepareExerciseRest(ExamHeader& h, ExamSetupState& s, const UiTextTable& texts, int deriv13) {
    SetFieldText(h.PS, QStringLiteral("000"));
    SetFieldText(h.PD, QStringLiteral("000"));
    s.caption = texts.Text(37);
    s.phase = 0;
    s.leadNames = StandardLeadNames(deriv13);
    s.currentLabel = std::string(s.labels.Get(0));
    s.nextStage = 1;
}

void PrepareExerciseRecovery(ExamSetupState& s, const UiTextTable& texts) {
    s.caption = QStringLiteral("ZORV88 - ") + texts.Text(41);
    s.phase = 3;
    s.nextStage = 1;
}

void PrepareOtherExamWindow(ExamHeader& h, ExamSetupState& s) {
    std::string protocol(FieldBytes(h.Protocolo));
    // StartOtherExam may rewrite the protocol name, so the header takes it back.
    s.currentLabel = StartOtherExam(s.table, protocol, s.labels);
    SetFieldBytes(h.Protocolo, protocol);
    SetFieldText(h.PS, QStringLiteral("000"));
    SetFieldText(h.PD, QStringLiteral("000"));
    s.caption = QStringLiteral("ZORV88 - ") + FieldText(h.Titulo);
    s.phase = 5;
    s.nextStage = 1;
}

// Finalidade and Responsavel are stored before the check, and the memos and pre-evaluation only
// after it passes. The responsible person is required in modes up to kSetupIncomplete.
SetupCheck AdvanceClinicalData(const SetupFields& f, SetupContext& ctx) {
    ExamHeader& h = ctx.header;
    SetFieldText(h.Finalidade, f.Finalidade);
    SetFieldText(h.Responsavel, f.Responsavel);
    if (ctx.state.mode <= kSetupIncomplete && f.Responsavel.trimmed().isEmpty())
        return Fail("Responsavel", ctx.texts.Text(679));
    StoreMemos(f, h);
    const bool bicycle = IsBicycle(FieldText(h.Ergometro), ctx.texts);
    const std::string protocol(FieldBytes(h.Protocolo));
    // Pre-evaluation needs the stored ergometer and protocol, so it reads them from the header
    // rather than the fields.
    if (PreEvaluationApplies(h.Tipo == kOtherExam, protocol, bicycle)) {
        const bool female = FieldText(h.Sexo) == ctx.texts.Text(116);
        const PreEvaluationResult pre = ApplyPreEvaluation(Bytes(f.Preavaliacao), female, ctx.state.labels);
        SetFieldBytes(ctx.results.Preavaliacao, pre.stored);
        if (pre.grupoVO2) ctx.results.GrupoVO2 = static_cast<std::uint8_t>(*pre.grupoVO2);
        if (pre.grupoDC) ctx.results.GrupoDC = static_cast<std::uint8_t>(*pre.grupoDC);
    }
    return SetupCheck::Pass();
}

// Runs no checks, and unlike StoreMemos it writes no zero byte after the memos.
void StoreDuringExamData(const SetupFields& f, ExamHeader& h) {
    SetFieldText(h.Finalidade, f.Finalidade);
    SetFieldBytes(h.DadosClinicos, MemoBytes(f.DadosClinicos, kClinicalDataWidth));
    SetFieldBytes(h.Medicamentos, MemoBytes(f.Medicamentos, kMedicationWidth));
    SetFieldText(h.Peso, f.Peso);
    SetFieldText(h.Estatura, f.Estatura);
    SetFieldText(h.Convenio, f.Convenio);
    SetFieldText(h.Indicacao, f.Indicacao);
}

}  // namespace zorv
