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
#include "app/system_config.h"
#include "app/workstation.h"
#include "common/byte_record.h"
#include "common/clock.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/exam_records_port.h"
#include "exam/exam_session.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

struct ScriptLine {
    double seconds = 0;
    std::string command;
    std::string arg;
    int line = 0;
};

bool KnownCommand(const std::string& c, bool& wantsArg) {
    static const char* const kPlain[] = {"Fim", "Volta", "E", "P", "F5", "F1",      "F2",       "I",
                                         "Z",   "R",     "L", "G", "C",  "SpeedUp", "SpeedDown"};
    wantsArg = c == "PS" || c == "PD";
    if (wantsArg) return true;
    return std::any_of(std::begin(kPlain), std::end(kPlain), [&](const char* k) { return c == k; });
}

bool ReadScript(const std::string& path, std::vector<ScriptLine>& lines, std::FILE* err) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(err, "zorv88-tool exam simulate: cannot read the script %s\n", path.c_str());
        return false;
    }
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        ++n;
        const auto hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        std::istringstream words(text);
        std::string secs, cmd, arg, extra;
        if (!(words >> secs)) continue;  // blank line
        words >> cmd >> arg >> extra;
        char* end = nullptr;
        const double s = std::strtod(secs.c_str(), &end);
        bool wantsArg = false;
        if (*end || !std::isfinite(s) || s < 0 || s > 86400 || !KnownCommand(cmd, wantsArg) ||
            wantsArg != !arg.empty() || !extra.empty() ||
            (wantsArg && (arg.size() > 3 || arg.find_first_not_of("0123456789") != std::string::npos))) {
            std::fprintf(err, "zorv88-tool exam simulate: %s:%d: expected SECONDS COMMAND [ARG]\n", path.c_str(), n);
            return false;
        }
        lines.push_back({s, cmd, arg, n});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ScriptLine& a, const ScriptLine& b) { return a.seconds < b.seconds; });
    return true;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::round(v * 10) / 10);
    return buf;
}

std::string Hex(const Packet& p) {
    std::string s;
    char b[4];
    for (std::uint8_t x : p.View()) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

std::string Clock(int m, int s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m, s);
    return buf;
}

// The run's output and counters.
struct Output {
    std::FILE* out;
    const ManualClock* clock;
    std::int64_t startMs = 0;
    std::vector<std::string> phases;
    int stages = 0, snapshots = 0, packets = 0;
    double T() const { return (clock->NowMs() - startMs) / 1000.0; }
    void Line(const std::string& body) {
        std::fprintf(out, "{\"t\": %s, %s}\n", Num(T()).c_str(), body.c_str());
        std::fflush(out);
    }
};

// Messages, the print question and beeps of the headless run: messages on
// stderr, the question answered No (nothing is ever dropped by itself).
class SimulateUi final : public ExamSessionUi {
  public:
    SimulateUi(const UiTextTable& texts, std::FILE* err) : texts_(texts), err_(err) {}
    void ShowUiText(int number) override {
        std::fprintf(err_, "error bar: %s\n", texts_.Text(number).toUtf8().constData());
        if (output) output->Line("\"event\": \"message\", \"ui_text\": " + std::to_string(number));
    }
    bool AskDropPrints() override { return false; }
    void Beep(int, int) override {}
    void PhaseEntered(ExamPhase phase) override {
        if (!output) return;
        output->phases.push_back(ExamPhaseName(phase));
        output->Line(std::string("\"event\": \"phase\", \"phase\": \"") + ExamPhaseName(phase) + "\"");
        if (phase == ExamPhase::Exercise && session && session->HasStageTable()) StageChanged();
    }
    void StageChanged() override {
        if (!output || !session || session->Phase() != ExamPhase::Exercise) return;
        ++output->stages;
        output->Line("\"event\": \"stage\", \"stage\": " + std::to_string(session->StageNumber()) +
                     ", \"label\": " + JsonString(Cp1252Decode(session->CurrentLabel())) + ", \"exam_clock\": \"" +
                     Clock(session->ExamMinutes(), session->ExamSeconds()) + "\"");
    }
    Output* output = nullptr;
    const ExamSession* session = nullptr;

  private:
    const UiTextTable& texts_;
    std::FILE* err_;
};

// Stands between the session and the in-exam records: forwards to the
// records when the program has them and reports each snapshot taken; with
// none attached, says that the command is not supported here.
class RecordsTap final : public InExamRecordsPort {
  public:
    RecordsTap(InExamRecordsPort* records, Output& output) : records_(records), output_(output) {}
    bool TakeSnapshot(bool longKind, bool automatic, const RecordMoment& at) override {
        const std::string where = ", \"label\": " + JsonString(Cp1252Decode(at.label)) + ", \"exam_clock\": \"" +
                                  Clock(at.examMinutes, at.examSeconds) +
                                  "\", \"automatic\": " + (automatic ? "true" : "false");
        if (!records_) {
            output_.Line(std::string("\"event\": \"unsupported\", \"command\": \"") + (longKind ? "L" : "R") + "\"" +
                         where);
            return false;
        }
        const bool taken = records_->TakeSnapshot(longKind, automatic, at);
        if (taken) {
            ++output_.snapshots;
            output_.Line("\"event\": \"snapshot\"" + where);
        }
        return taken;
    }
    void AddGraphPoint(const RecordMoment& at) override {
        if (records_) records_->AddGraphPoint(at);
    }
    void ToggleFreeze(const RecordMoment& at) override {
        if (records_) records_->ToggleFreeze(at);
    }
    void SetPressure(bool systolic, const QString& digits) override {
        if (records_)
            records_->SetPressure(systolic, digits);
        else
            output_.Line(std::string("\"event\": \"unsupported\", \"command\": \"") + (systolic ? "PS" : "PD") + "\"");
    }
    void PressureRepeatTick() override {
        if (records_) records_->PressureRepeatTick();
    }
    bool Busy() const override { return records_ && records_->Busy(); }
    int SnapshotsStored() const override { return records_ ? records_->SnapshotsStored() : 0; }
    bool PrintsWaiting() const override { return records_ && records_->PrintsWaiting(); }
    void DropWaitingPrints() override {
        if (records_) records_->DropWaitingPrints();
    }

  private:
    InExamRecordsPort* records_;
    Output& output_;
};

int Usage(std::FILE* err) {
    std::fprintf(err,
                 "zorv88-tool exam simulate --protocol NAME --control 0|1|2 --model N --script FILE "
                 "[--start-dir DIR]\n");
    return 2;
}

}  // namespace

int RunExamSimulate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string protocol, script, startDir;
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
        else
            return Usage(err);
    }
    if (protocol.empty() || script.empty() || control < 0 || model < 0) return Usage(err);
    const QByteArray protocolBytes = Cp1252Encode(QString::fromStdString(protocol));
    if (protocolBytes.size() > 24) {
        std::fprintf(err, "zorv88-tool exam simulate: a protocol name holds at most 24 characters\n");
        return 2;
    }
    std::vector<ScriptLine> lines;
    if (!ReadScript(script, lines, err)) return 2;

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
    }

    ManualClock clock(1000);
    StderrErrorDisplay errors(Answer::No);
    SilentSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(driveRoot, start));
    ConfigStore(ws->paths, start).Load(ws->config);
    ws->texts.Select(TextsForLanguage(ws->config.Idioma));
    LoadProgrammedProtocols(ws->protocols, ws->paths);

    // The virtual amplifier with the chosen ergometer on its auxiliary port.
    vamp::AmpOptions options;
    options.ergometerModel = model;
    VirtualConverter converter(std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(),
                                                                        vamp::PhysiologyScript::Constant(80), options),
                               clock);
    AmplifierConnection connection(ws->link, ws->stores, ws->parser, ws->protocol, converter, errors, ws->texts, clock,
                                   clock);
    const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    const QString programPath = temp.path() + QStringLiteral("/zorv88V2.bin");
    {
        QFile program(programPath);
        if (!program.open(QIODevice::WriteOnly) ||
            program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) !=
                static_cast<qint64>(image.size())) {
            std::fprintf(err, "zorv88-tool exam simulate: cannot write the amplifier program\n");
            return 1;
        }
    }
    connection.SetProgramFile(programPath);
    if (!connection.OpenLink() || !connection.LoadProgram(1)) {
        std::fprintf(err, "zorv88-tool exam simulate: the virtual amplifier did not start\n");
        return 1;
    }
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
    const auto pump = [&] {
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
    ExamSettings settings;
    settings.controlMode = control;
    settings.model = model;
    settings.autoSnapshotEffort = ws->config.RegAutoEsforco != 0;
    settings.recoverySchedule = ws->config.RegAutoApos;
    settings.autoSnapshotLong = ws->config.TipoRegAuto == 0;
    settings.speedKmh = ws->config.UnVel != 0;
    settings.modop = ws->config.Modop;
    settings.qrsBeep = ws->config.Bip != 0;

    Output output{out, &clock, 0, {}, 0, 0, 0};
    output.startMs = clock.NowMs();
    SimulateUi ui(ws->texts, err);
    // The in-exam records in the working set, as the exam window keeps them.
    ws->header.Tipo = kExerciseTest;
    ExamRecordsPort inExam(ExamRecordsContext{ws->header, ws->results, ws->protocol, nullptr, errors, sound, ws->texts,
                                              ws->paths.WorkingSet(), [&] { SaveExamRecords(*ws); }},
                           InExamSettings{ws->config.CriterioY, ws->config.ZeraPA != 0, ws->config.PassoP});
    inExam.Records().StartExam();
    RecordsTap records(&inExam, output);
    ExamSessionContext context{
        ws->protocol, ws->link, ws->ergometer, ws->exam, clock,
        ws->texts,    ui,       nullptr,       &records, ws->paths.ToHost(QString::fromLatin1(kMaintenanceFile))};
    ExamSession session(context, settings, setup);
    ui.session = &session;
    ui.output = &output;
    session.Ergometer().onPacket = [&](const ErgometerPacketSent& sent) {
        ++output.packets;
        // The device's state once it has taken the packet and its belt has
        // reached what it was told.
        vamp::ErgometerSim device =
            converter.Port().WithAmplifier([](vamp::VirtualAmplifier& amp) { return amp.Ergometer(); });
        device.Advance(600);
        const vamp::ErgometerView& v = device.View();
        output.Line("\"event\": \"ergometer\", \"hex\": \"" + Hex(sent.packet) +
                    "\", \"link\": " + (sent.linkUp ? "true" : "false") + ", \"device\": {\"running\": " +
                    (v.mode == vamp::BeltMode::Running ? "true" : "false") + ", \"speed_kmh\": " + Num(v.speedKmh) +
                    ", \"grade_pct\": " + Num(v.grade) + ", \"load_w\": " + std::to_string(v.loadWatts) + "}");
    };
    session.Activate();

    const double endSeconds = lines.empty() ? 0 : lines.back().seconds + 1;
    std::size_t next = 0;
    for (std::int64_t tick = 0; session.Result() == ExamResult::Open; ++tick) {
        const double t = tick * 0.1;
        while (next < lines.size() && lines[next].seconds <= t + 1e-9 && session.Result() == ExamResult::Open) {
            const ScriptLine& l = lines[next++];
            const std::string& c = l.command;
            if (c == "Fim")
                session.Forward();
            else if (c == "Volta")
                session.Back();
            else if (c == "E")
                session.NextStage();
            else if (c == "P")
                session.PreviousStage();
            else if (c == "F5")
                session.KeyF5();
            else if (c == "F1")
                session.KeyF1();
            else if (c == "F2")
                session.KeyF2();
            else if (c == "I")
                session.StartPause();
            else if (c == "Z")
                session.ResetClocks();
            else if (c == "R")
                session.QuickSnapshot();
            else if (c == "L")
                session.LongSnapshot();
            else if (c == "G")
                session.GraphPoint();
            else if (c == "C")
                session.Freeze();
            else if (c == "SpeedUp")
                session.SpeedUp();
            else if (c == "SpeedDown")
                session.SpeedDown();
            else if (c == "PS" || c == "PD")
                session.SetPressure(c == "PS", QString::fromStdString(l.arg));
        }
        if (session.Result() != ExamResult::Open || t > endSeconds) break;
        session.Tick();
        clock.Advance(100);
        pump();
    }
    clock.onSleep = nullptr;
    inExam.WriteMarkTable();

    std::string phases;
    for (const std::string& p : output.phases) phases += (phases.empty() ? "\"" : ", \"") + p + "\"";
    const bool finished = session.Result() == ExamResult::Ok;
    std::fprintf(out,
                 "{\"summary\": {\"phases\": [%s], \"stages\": %d, \"snapshots\": %d, \"ergometer_packets\": %d, "
                 "\"finished\": %s}}\n",
                 phases.c_str(), output.stages, output.snapshots, output.packets, finished ? "true" : "false");
    return 0;
}

}  // namespace zorv::tool
