// exam run --kind rest|exercise|other --patient NAME --protocol NAME
// --script FILE --start-dir DIR [--field NAME=VALUE ...] [--ramp "OPTIONS"]: one whole exam
// headless, as the main window's exam-start command runs it: the start
// checks and steps, the data windows filled from the records and the
// --field values (by record name) and pressed "AVANÇA" through the same
// rules, the exam window run by its ExamSession against the in-process
// virtual amplifier following the script (as for `exam simulate`), the
// results forms and the calculations pressed with their proposals and the
// --field entries, the windows of later issues passed over, the end of the
// exam, and the save into the exam folder and the patient and exam tables.
//
// DIR is the start folder (its TMP is the working set); the drive root is
// the configured one ($ZORV88_ROOT). The patient must be registered in the
// table when the table exists. Prints the exam window's events, then one
// summary line:
//   {"exam": {"kind", "outcome", "exam_number", "folder", "saved", "windows", "exam_window"}}
// Exit code 0 when the exam finished and was saved, 1 otherwise, 2 for
// bad arguments.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/recording.h"
#include "app/exam_records.h"
#include "app/exam_setup.h"
#include "exam/ramp_header.h"
#include "app/exam_window_start.h"
#include "config/system_config.h"
#include "app/workstation.h"
#include "common/byte_record.h"
#include "common/clock.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/exam_records_port.h"
#include "exam/exam_run.h"
#include "exam_window_runner.h"
#include "headless_windows.h"
#include "results_headless.h"
#include "ramp_tool.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

int Usage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool exam run --kind rest|exercise|other --patient NAME --protocol NAME --script FILE "
                 "--start-dir DIR [--field NAME=VALUE ...] [--ramp \"RAMP OPTIONS\"]\n");
    return 2;
}

const char* KindName(ExamKind k) {
    switch (k) {
        case kRestingEcg: return "rest";
        case kExerciseTest: return "exercise";
        case kOtherExam: return "other";
    }
    return "";
}

const char* OutcomeName(ExamRunOutcome o) {
    switch (o) {
        case ExamRunOutcome::Refused: return "refused";
        case ExamRunOutcome::Abandoned: return "abandoned";
        case ExamRunOutcome::Finished: return "finished";
    }
    return "";
}

}  // namespace

StepResult HeadlessWindows::Press(ReviewStep window) {
    if (failed) return StepResult::Cancel;
    SetupFields f = ActivationFields(window, ws.header, ws.results, state, ws.texts, ws.config.Deriv13,
                                     QDate::currentDate());
    if (window == ReviewStep::DadosEx1 || window == ReviewStep::Outros) f.Protocolo = protocol;
    for (const auto& [name, value] : fields) {
        SetSetupField(f, name, value);
        // A typed age recomputes the targets, as typing it in the window does.
        if (name == QLatin1String("Idade") && window == ReviewStep::DadosEx1) RecomputeTargets(f);
    }
    SetupContext ctx{ws.header, ws.results, state, ws.config, ws.protocols, ws.texts, ws.paths, {}};
    if (ramp) {
        ctx.rampPlanner = [this](const QString& name, StageLabels& labels) {
            RampInputs in = *ramp;
            in.kind = IsRampaLivre(name.toStdString()) ? RampKind::Free : RampKind::Fixed;
            in.model = ws.config.TipoEsteira;
            StoreRampInHeader(in, ws.header);
            labels = BuildRampStages(PlanRamp(in)).labels;
            return true;
        };
    }
    SetupCheck check;
    switch (window) {
        case ReviewStep::DadosPaciente: check = AdvancePatientData(f, ctx); break;
        case ReviewStep::DadosEx1: check = AdvanceExerciseData(f, ctx); break;
        case ReviewStep::DadosEx2: check = AdvanceClinicalData(f, ctx); break;
        case ReviewStep::Outros: check = AdvanceOtherExam(f, ctx); break;
        default: break;
    }
    if (!check.ok) {
        std::fprintf(err, "zorv88-tool exam run: %s refused %s: %s\n", ReviewStepWindow(window),
                     check.field.toUtf8().constData(),
                     check.message.isEmpty() ? "the window stays open" : check.message.toUtf8().constData());
        failed = true;
        return StepResult::Cancel;
    }
    return StepResult::Ok;
}

int RunExamRun(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string kindText, patient, protocol, script, startDir;
    std::vector<std::pair<QString, QString>> fields;
    std::optional<RampInputs> ramp;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return Usage(err);
        const std::string& v = args[++i];
        if (a == "--kind") kindText = v;
        else if (a == "--patient") patient = v;
        else if (a == "--protocol") protocol = v;
        else if (a == "--script") script = v;
        else if (a == "--start-dir") startDir = v;
        else if (a == "--ramp") {
            RampRequest request;
            std::string error;
            if (!ParseRampOptionText(v, request, error)) {
                std::fprintf(err, "zorv88-tool exam run: --ramp: %s\n", error.c_str());
                return 2;
            }
            if (request.refusal != RampRefusal::None) {
                std::fprintf(err, "zorv88-tool exam run: --ramp: the planner refuses this ramp (%s)\n",
                             RampJson(request, RampPlan{}).c_str());
                return 1;
            }
            ramp = request.in;
        } else if (a == "--field") {
            const auto eq = v.find('=');
            if (eq == std::string::npos) return Usage(err);
            const QString name = QString::fromStdString(v.substr(0, eq));
            SetupFields probe;
            bool valid = true;
            const bool results = IsResultsEntryName(name, QString::fromStdString(v.substr(eq + 1)), &valid);
            if (!SetSetupField(probe, name, QString()) && !results) {
                std::fprintf(err, "zorv88-tool exam run: no data-window or results field '%s'\n",
                             name.toUtf8().constData());
                return 2;
            }
            if (!valid) {
                std::fprintf(err, "zorv88-tool exam run: '%s' is not a value of %s\n", v.substr(eq + 1).c_str(),
                             name.toUtf8().constData());
                return 2;
            }
            fields.emplace_back(name, QString::fromStdString(v.substr(eq + 1)));
        } else {
            return Usage(err);
        }
    }
    ExamKind kind;
    if (kindText == "rest") kind = kRestingEcg;
    else if (kindText == "exercise") kind = kExerciseTest;
    else if (kindText == "other") kind = kOtherExam;
    else return Usage(err);
    if (patient.empty() || protocol.empty() || script.empty() || startDir.empty()) return Usage(err);
    std::vector<ScriptLine> lines;
    if (!ReadExamScript(script, "run", lines, err)) return 2;

    const QString start = QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
    if (!QFileInfo(start).isDir()) {
        std::fprintf(err, "zorv88-tool exam run: no start folder %s\n", startDir.c_str());
        return 1;
    }
    QTemporaryDir temp;  // the amplifier's program image
    if (!temp.isValid()) {
        std::fprintf(err, "zorv88-tool exam run: no temporary folder\n");
        return 1;
    }

    ManualClock clock(1000);
    StderrErrorDisplay errors(Answer::No);
    SilentSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound},
                                            PathMap(PathMap::DefaultDriveRoot(), start));
    QDir().mkpath(ws->paths.WorkingSet());
    ConfigStore(ws->paths, start).Load(ws->config);
    ws->texts.Select(TextsForLanguage(ws->config.Idioma));
    LoadProgrammedProtocols(ws->protocols, ws->paths);
    ws->lists.LoadAll();
    SetFieldText(ws->config.NomeHost, StationHostName());
    ws->archive.lastExamNumber = ReadLastExamNumber(ws->paths);
    const int control = ws->config.ControleEsteira;
    const int model = ws->config.TipoEsteira;

    VirtualAmplifierRig rig;
    if (!StartVirtualAmplifier(*ws, clock, errors, model, temp.path(), "run", rig, err)) return 1;
    if (control != 0) ws->protocol.SetErgometerPortSpeed(model);

    // The patient as the main window's list selects it.
    ExamStartFacts facts;
    facts.freeUnits = WorkingDiskFreeUnits(start);
    facts.programRunning = ws->link.programRunning.load() && ws->link.linkOpen.load();
    ws->db.SetFolder(ws->paths.ToHost(FieldText(ws->config.DirACCESS)));
    facts.databaseInUse = ws->db.TableExists();
    std::uint32_t row = 0;
    if (facts.databaseInUse) {
        try {
            ws->db.Open();
            const auto found = ws->db.FindPatientByName(QString::fromStdString(patient));
            if (!found) {
                std::fprintf(err, "zorv88-tool exam run: no patient '%s' in the patient table\n", patient.c_str());
                return 1;
            }
            row = *found;
            facts.selectedPatientId = ws->db.PatientId(row).value_or(0);
        } catch (const std::exception& e) {
            std::fprintf(err, "zorv88-tool exam run: the patient table cannot be read: %s\n", e.what());
            return 1;
        }
    } else {
        SetFieldText(ws->header.Paciente, QString::fromStdString(patient));
    }

    ExamSetupState state;
    RecordingFiles recording;
    ExamStartEnvironment env{recording, {}, QDateTime::currentDateTime(), {}};
    env.maintenance = ReadMaintenanceLevels(ws->paths);

    // The in-exam records of the exam window (snapshots, marks, graph
    // points, pressures), reset by the exam start; no monitor (the signal
    // is read by `drain`).
    ExamRun examRun;
    ExamRecordsPort& records = examRun.StartRecords(
        ExamRecordsContext{ws->header, ws->results, ws->protocol, nullptr, errors, sound, ws->texts,
                           ws->paths.WorkingSet(), [&ws] { SaveExamRecords(*ws); }},
        InExamSettings{ws->config.CriterioY, ws->config.ZeraPA == 1, ws->config.PassoP}, true);
    env.resetInExamRecords = [&records] { records.Records().StartExam(); };
    // Marks point into the recording this run appends to.
    records.recordingPosition = [&recording] { return recording.BytePosition(); };

    // The acquisition side of the exam window, on this thread: whatever the
    // amplifier delivered is parsed and its frames appended to the
    // continuous recording. Also run while a request waits for its answer
    // (the sleeps of the manual clock), never inside itself.
    auto block = std::make_unique<FrameBlock>();
    bool acquiring = false, draining = false;
    // No printer here: the register prints the exam window queues are
    // counted as done, so that "Fim" never waits for them.
    auto drain = [&] {
        records.DropWaitingPrints();
        if (!acquiring || draining) return;
        draining = true;
        // Read only while bytes wait, so that the reader's short waits for
        // more frames do not move the run's clock.
        std::uint32_t waiting = 0;
        for (int i = 0; i < 16; ++i) {
            if (rig.converter->GetQueueStatus(&waiting) != 0 || waiting == 0) break;
            if (!rig.connection->ReadFrames(*block)) break;
            if (block->count > 0) recording.Append(*block);
        }
        draining = false;
    };
    clock.onSleep = [&](int) { drain(); };

    HeadlessWindows windows{*ws, state, fields, QString::fromStdString(protocol), err, ramp};
    ExamWindowSummary window;
    int examWindowRuns = 0;
    ExamLoopSteps steps;
    for (ReviewStep s : {ReviewStep::DadosPaciente, ReviewStep::DadosEx1, ReviewStep::DadosEx2, ReviewStep::Outros})
        steps.windows[s] = [&windows, s] { return windows.Press(s); };
    steps.windows[ReviewStep::Exame] = [&]() -> StepResult {
        // The script is played once; an exam window that does not end with
        // OK ends the run (the loop goes back and the exam is abandoned).
        if (windows.failed || examWindowRuns++ > 0) {
            windows.failed = true;
            return StepResult::Cancel;
        }
        // The exam as the main window hands it to the exam window.
        const ExamSetup setup = ExamSetupFromRecords(ws->header, state);
        // The exam window opens: settings, zero off, acquisition on.
        ws->linkSettings.InitialSettings();
        ws->protocol.Zero(false);
        ws->protocol.StartAcquisition();
        rig.connection->BeginDelivery();
        acquiring = true;
        window = RunExamWindow(*ws, clock, *rig.converter, ExamSettingsFor(*ws, control, model), setup, lines, examRun,
                               out, err, drain);
        if (!window.Finished()) {
            std::fprintf(err, "zorv88-tool exam run: the exam window did not close with OK by the end of the script\n");
            windows.failed = true;
            return StepResult::Cancel;
        }
        return StepResult::Ok;
    };
    steps.afterExamWindow = [&] {
        drain();
        acquiring = false;
        ws->protocol.StopAcquisition();
        if (!records.WriteMarkTable()) std::fprintf(err, "zorv88-tool exam run: TMP\\MARCA.001 could not be written\n");
    };
    // The results forms and the calculations: proposals accepted, the
    // --field entries typed, OK pressed.
    ResultsProposalMemo proposals;
    AddHeadlessResultsSteps(steps, HeadlessResultsContext{*ws, windows.fields, window.exerciseEnd, proposals,
                                                          windows.failed, err});
    ExamEndHooks end;
    bool saved = false;
    end.save = [&] {
        const SaveOutcome o = SaveExamCommand(*ws);
        // A save that left files behind in TMP is not a saved exam.
        saved = (o == SaveOutcome::Saved || o == SaveOutcome::SavedNotInDatabase) &&
                ws->archive.lastSaveCopyFailures == 0;
        return saved;
    };
    const ExamRunResult result = RunExam(
        *ws, kind, facts, state, env, [&] { ws->db.LoadPatient(row, ws->header); }, steps, end);
    // The main window's "Salvar" when the configuration does not save by itself.
    if (result.outcome == ExamRunOutcome::Finished && !result.end.saved) end.save();

    // The recording's write failures (a full disk, a size limit), including
    // those of its closing at the end of the exam: the exam did not keep
    // what it recorded, so the run does not end as a success.
    const std::uint64_t recordingErrors = recording.WriteErrors();
    if (recordingErrors > 0)
        std::fprintf(err,
                     "zorv88-tool exam run: the continuous recording could not be written %llu times, first at "
                     "frame %llu (%llu s): %s\n",
                     static_cast<unsigned long long>(recordingErrors),
                     static_cast<unsigned long long>(recording.FirstFailedFrame()),
                     static_cast<unsigned long long>(recording.FirstFailedFrame() / 300),
                     std::strerror(recording.LastWriteErrno()));
    std::string shown;
    for (ReviewStep s : result.shown) shown += (shown.empty() ? "\"" : ", \"") + std::string(ReviewStepWindow(s)) + "\"";
    std::string phases;
    for (const std::string& p : window.phases) phases += (phases.empty() ? "\"" : ", \"") + p + "\"";
    std::fprintf(out,
                 "{\"exam\": {\"kind\": \"%s\", \"outcome\": \"%s\", \"exam_number\": %s, \"folder\": %s, "
                 "\"saved\": %s, \"windows\": [%s], \"exam_window\": {\"phases\": [%s], \"stages\": %d, "
                 "\"snapshots\": %d, \"ergometer_packets\": %d, \"finished\": %s}, "
                 "\"recording_write_errors\": %llu}}\n",
                 KindName(kind), OutcomeName(result.outcome), JsonString(FieldText(ws->header.ExameN)).c_str(),
                 JsonString(ws->archive.examFolder).c_str(), saved ? "true" : "false", shown.c_str(), phases.c_str(),
                 window.stages, window.snapshots, window.packets, window.Finished() ? "true" : "false",
                 static_cast<unsigned long long>(recordingErrors));
    return result.outcome == ExamRunOutcome::Finished && saved && recordingErrors == 0 ? 0 : 1;
}

}  // namespace zorv::tool
