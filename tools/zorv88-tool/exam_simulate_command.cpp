// exam simulate --protocol NAME --control 0|1|2 --model N --script FILE
// [--start-dir DIR]: an exercise test run headless by the exam window's own
// ExamSession against the in-process virtual amplifier, in fast time (a
// manual clock moved 100 ms per tick), following a script of operator
// actions, one a line: "SECONDS COMMAND [ARG]". Prints one JSON object per
// line in time order (phase, stage, ergometer, snapshot events) and a
// summary last.
//
// Without --start-dir the run uses a temporary folder as drive root and
// start folder, so nothing of the user's files (configuration, maintenance
// counter) is read or changed; with it, DIR's working set and the
// configured drive root are used as the exam window would use them.
//
// With remote control on, a treadmill protocol with a stage beyond the
// model's range is refused as the exam start refuses it: one "refused"
// line naming the stage, the summary, and exit code 1.
//
// "RAMPA" and "RAMPA LIVRE" run the plan of --ramp "OPTIONS" (the options
// of `ramp plan`), as the planner leaves it in the header; the protocol
// panel's buttons are the script commands AUMENTAR, DIMINUIR, ALVO_VEL+,
// ALVO_VEL-, ALVO_INC+ and ALVO_INC-, each followed by a "ramp" line.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/exam_records.h"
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
#include "exam/exam_session.h"
#include "exam/ramp_header.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "protocols/ergometer_range.h"
#include "exam_window_runner.h"
#include "ramp_tool.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

int Usage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool exam simulate --protocol NAME --control 0|1|2 --model N --script FILE "
                 "[--start-dir DIR] [--ramp \"RAMP OPTIONS\"]\n");
    return 2;
}

}  // namespace

int RunExamSimulate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string protocol, script, startDir, rampOptions;
    bool haveRamp = false;
    int control = -1, model = -1;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return Usage(err);
        const std::string& v = args[++i];
        auto number = [&](int max) {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            return (v.empty() || *end || n < 0 || n > max) ? -2 : static_cast<int>(n);
        };
        if (a == "--protocol")
            protocol = v;
        else if (a == "--control")
            control = number(2);
        else if (a == "--model")
            model = number(8);
        else if (a == "--script")
            script = v;
        else if (a == "--start-dir")
            startDir = v;
        else if (a == "--ramp") {
            rampOptions = v;
            haveRamp = true;
        } else
            return Usage(err);
    }
    if (protocol.empty() || script.empty() || control < 0 || model < 0) return Usage(err);
    const QByteArray protocolBytes = Cp1252Encode(QString::fromStdString(protocol));
    if (protocolBytes.size() > 24) {
        std::fprintf(err, "zorv88-tool exam simulate: a protocol name holds at most 24 characters\n");
        return 2;
    }
    // A ramp protocol runs the plan of its options, as the planner leaves it.
    RampRequest ramp;
    const bool rampProtocol = protocol.rfind("RAMPA", 0) == 0;
    if (rampProtocol != haveRamp) {
        std::fprintf(err, "zorv88-tool exam simulate: --ramp goes with a RAMPA protocol, and a RAMPA protocol needs it\n");
        return 2;
    }
    if (haveRamp) {
        std::string error;
        if (!ParseRampOptionText(rampOptions, ramp, error)) {
            std::fprintf(err, "zorv88-tool exam simulate: --ramp: %s\n", error.c_str());
            return 2;
        }
        if ((ramp.in.kind == RampKind::Free) != IsRampaLivre(protocol)) {
            std::fprintf(err, "zorv88-tool exam simulate: --ramp: \"RAMPA LIVRE\" is --kind free, \"RAMPA\" --kind fixed\n");
            return 2;
        }
        if (ramp.refusal != RampRefusal::None) {
            std::fprintf(err, "zorv88-tool exam simulate: --ramp: the planner refuses this ramp (%s)\n",
                         RampJson(ramp, RampPlan{}).c_str());
            return 1;
        }
        ramp.in.model = model;
    }
    std::vector<ScriptLine> lines;
    if (!ReadExamScript(script, "simulate", lines, err)) return 2;

    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(err, "zorv88-tool exam simulate: no temporary folder\n");
        return 1;
    }
    QString driveRoot = temp.path() + QStringLiteral("/root");
    QString start = temp.path() + QStringLiteral("/start");
    if (!QDir().mkpath(driveRoot + QStringLiteral("/C/ZORVDAT")) || !QDir().mkpath(start + QStringLiteral("/TMP"))) {
        std::fprintf(err, "zorv88-tool exam simulate: no temporary folder\n");
        return 1;
    }
    if (!startDir.empty()) {
        start = QFileInfo(QString::fromStdString(startDir)).absoluteFilePath();
        if (!QFileInfo(start).isDir()) {
            std::fprintf(err, "zorv88-tool exam simulate: no start folder %s\n", startDir.c_str());
            return 1;
        }
        driveRoot = PathMap::DefaultDriveRoot();
        // The working set the snapshots and records are written into.
        if (!QDir().mkpath(start + QStringLiteral("/TMP"))) {
            std::fprintf(err, "zorv88-tool exam simulate: the working set %s/TMP cannot be created\n",
                         start.toUtf8().constData());
            return 1;
        }
    }

    ManualClock clock(1000);
    StderrErrorDisplay errors(Answer::No);
    SilentSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(driveRoot, start));
    ConfigStore(ws->paths, start).Load(ws->config);
    ws->texts.Select(TextsForLanguage(ws->config.Idioma));
    LoadProgrammedProtocols(ws->protocols, ws->paths);

    // The virtual amplifier with the chosen ergometer on its auxiliary port.
    VirtualAmplifierRig rig;
    if (!StartVirtualAmplifier(*ws, clock, errors, model, temp.path(), "simulate", rig, err)) return 1;
    VirtualConverter& converter = *rig.converter;
    if (control != 0) ws->protocol.SetErgometerPortSpeed(model);
    // The signal flows as with the exam window open: acquisition started
    // and the stream read after every tick and while a capture waits.
    if (!ws->protocol.StartAcquisition()) {
        std::fprintf(err, "zorv88-tool exam simulate: the virtual amplifier did not start acquiring\n");
        return 1;
    }
    // No acquisition thread here: the bytes waiting are parsed directly,
    // without the reader's waits, so the run's clock is not moved by them.
    std::vector<std::uint8_t> bytes(4096);
    bool pumping = false;
    ExamRecordsPort* printsQueue = nullptr;
    const auto pump = [&] {
        // No printer here: the register prints are counted as done, so that
        // "Fim" never waits for them.
        if (printsQueue) printsQueue->DropWaitingPrints();
        if (pumping) return;
        pumping = true;
        {
            std::lock_guard parse(ws->stores.parseMutex);
            std::uint32_t waiting = 0, got = 0;
            while (converter.GetQueueStatus(&waiting) == 0 && waiting > 0 &&
                   converter.Read(bytes.data(), std::min<std::uint32_t>(waiting, 4096), &got) == 0 && got > 0)
                ws->parser.Parse(bytes.data(), got);
        }
        ws->parser.RunDeferredWork();
        pumping = false;
    };
    clock.onSleep = [&](int) { pump(); };

    // The exam as the set-up leaves it: an exercise test with the protocol's
    // table and labels.
    ExamSetup setup;
    setup.examKind = kExerciseTest;
    setup.protocol = std::string(protocolBytes.constData(), static_cast<std::size_t>(protocolBytes.size()));
    setup.table = ExamStageTable(setup.protocol, ws->protocols);
    for (int i = 0; i < setup.table.count; ++i)
        setup.labels.Set(i, setup.table.stage[static_cast<std::size_t>(i)].label);
    if (haveRamp) {
        setup.ramp = ramp.in;
        StoreRampInHeader(ramp.in, ws->header);
    }
    const ExamSettings settings = ExamSettingsFor(*ws, control, model);
    // The exam start refuses a treadmill protocol the driven model cannot run.
    if (control != 0) {
        if (const auto bad = FirstStageOutOfRange(model, setup.protocol, setup.table)) {
            const QString text = StageOutOfRangeText(ws->texts, bad->stage, Cp1252Decode(bad->label),
                                                     ErgometerRangeOf(model).maxSpeedTenthsMph);
            std::fprintf(err, "error bar: %s\n", text.toUtf8().constData());
            std::fprintf(out, "{\"t\": 0.0, \"event\": \"refused\", \"stage\": %d, \"label\": %s, \"message\": %s}\n",
                         bad->stage, JsonString(Cp1252Decode(bad->label)).c_str(), JsonString(text).c_str());
            std::fprintf(out,
                         "{\"summary\": {\"phases\": [], \"stages\": 0, \"snapshots\": 0, \"ergometer_packets\": 0, "
                         "\"finished\": false}}\n");
            return 1;
        }
    }

    // The in-exam records of a new exam in the working set, as the exam
    // window keeps them; no monitor (the signal is read by `pump`).
    ws->header.Tipo = kExerciseTest;
    ExamRun examRun;
    ExamRecordsPort& inExam = examRun.StartRecords(
        ExamRecordsContext{ws->header, ws->results, ws->protocol, nullptr, errors, sound, ws->texts,
                           ws->paths.WorkingSet(), [&] { SaveExamRecords(*ws); }},
        InExamSettings{ws->config.CriterioY, ws->config.ZeraPA != 0, ws->config.PassoP}, true);
    printsQueue = &inExam;
    const ExamWindowSummary run =
        RunExamWindow(*ws, clock, *rig.converter, settings, setup, lines, examRun, out, err, pump);
    clock.onSleep = nullptr;
    inExam.WriteMarkTable();

    std::string phases;
    for (const std::string& p : run.phases) phases += (phases.empty() ? "\"" : ", \"") + p + "\"";
    std::fprintf(out,
                 "{\"summary\": {\"phases\": [%s], \"stages\": %d, \"snapshots\": %d, \"ergometer_packets\": %d, "
                 "\"finished\": %s}}\n",
                 phases.c_str(), run.stages, run.snapshots, run.packets, run.Finished() ? "true" : "false");
    return 0;
}

}  // namespace zorv::tool
