/*
 * Runs a scripted exercise test headless against the virtual amplifier and writes each event as
 * one JSON line. StartVirtualAmplifier builds the rig: it picks a signal source from
 * ZORV88_AMPLIFIER, writes the amplifier program image to a file and loads it over the connection.
 * RunExamWindow then starts an ExamSession on the given ExamRun and ticks it every 100 ms of the
 * manual clock. At each tick it first issues the script lines that have come due. SimulateUi,
 * RecordsTap and the ergometer packet hook all write into one shared Output, whose counters become
 * the returned summary. The session is ended before the UI and tap it was given go out of scope.
 */
#include "exam_window_runner.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "config/system_config.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/cp1252.h"
#include "common/ui_text.h"
#include "exam/exam_records_port.h"
#include "exam/exam_results.h"
#include "link/backends/virtual_converter.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {


// Reports PS and PD as known with wantsArg set, and the plain list as known with wantsArg cleared;
// so "PS" gives true/true, "R" gives true/false and "X" gives false/false.
bool KnownCommand(const std::string& c, bool& wantsArg) {
    static const char* const kPlain[] = {"Fim",       "Volta",     "E",         "P",         "F5",       "F1",
                                         "F2",        "I",         "Z",         "R",         "L",        "G",
                                         "C",         "SpeedUp",   "SpeedDown", "AUMENTAR",  "DIMINUIR", "ALVO_VEL+",
                                         "ALVO_VEL-", "ALVO_INC+", "ALVO_INC-"};
    wantsArg = c == "PS" || c == "PD";
    if (wantsArg) return true;
    return std::any_of(std::begin(kPlain), std::end(kPlain), [&](const char* k) { return c == k; });
}

// Reads the script line by line and stops at the first bad line with a message naming the file and
// its 1-based line; lines already pushed stay in the vector. On success the lines are in time
// order.
bool ReadScriptLines(const std::string& path, const char* command, std::vector<ScriptLine>& lines, std::FILE* err) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(err, "zorv88-tool exam %s: cannot read the script %s\n", command, path.c_str());
        return false;
    }
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        ++n;
        // A '#' starts a comment anywhere on a line, so "5 R # quick" is read as "5 R", and a line
        // holding only a comment counts as blank.
        const auto hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        std::istringstream words(text);
        std::string secs, cmd, arg, extra;
        if (!(words >> secs)) continue;  // blank line
        // Words the line lacks leave their strings empty; extra catches any fourth word so that it
        // can be refused.
        words >> cmd >> arg >> extra;
        char* end = nullptr;
        const double s = std::strtod(secs.c_str(), &end);
        bool wantsArg = false;
        // Accepted: seconds that fill their whole token, are finite and lie in 0..86400; a known
        // command; an argument present exactly when the command wants one; no fourth word; and an
        // argument of up to three digits. "12.5 PS 120" passes, while "12.5 PS 1200", "3 R x" and
        // "inf E" are refused.
        if (*end || !std::isfinite(s) || s < 0 || s > 86400 || !KnownCommand(cmd, wantsArg) ||
            wantsArg != !arg.empty() || !extra.empty() ||
            (wantsArg && (arg.size() > 3 || arg.find_first_not_of("0123456789") != std::string::npos))) {
            std::fprintf(err, "zorv88-tool exam %s: %s:%d: expected SECONDS COMMAND [ARG]\n", command, path.c_str(), n);
            return false;
        }
        // n keeps the source line number with each command.
        lines.push_back({s, cmd, arg, n});
    }
    // The stable sort keeps file order among equal times, so "5 E" followed by "5 R" run in that
    // order within the same tick.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ScriptLine& a, const ScriptLine& b) { return a.seconds < b.seconds; });
    return true;
}

// Rounds to tenths before printing, so 1.25 becomes 12.5, rounds to 13 and prints "1.3".
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::round(v * 10) / 10);
    return buf;
}

// Writes two uppercase hex digits per byte, separated by single spaces, so the bytes 0x02 and 0xA0
// give "02 A0"; b holds a space, two digits and the terminator.
std::string Hex(const Packet& p) {
    std::string s;
    char b[4];
    for (std::uint8_t x : p.View()) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

// Zero-pads both parts, so 3 minutes 7 seconds prints "03:07".
std::string Clock(int m, int s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m, s);
    return buf;
}

// The run's output and counters.
struct Output {
    std::FILE* out;
    const ManualClock* clock;
    // Set to the clock's reading when the run starts, so t counts seconds from there.
    std::int64_t startMs = 0;
    // Names of the phases in the order they were entered; the summary lists them.
    std::vector<std::string> phases;
    // Counted only as events are written, and copied into the summary at the end.
    int stages = 0, snapshots = 0, packets = 0;
    double T() const { return (clock->NowMs() - startMs) / 1000.0; }
    // Flushes after each line, so a reader of the stream sees each event as soon as it is written.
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
    void ShowMessage(const QString& text) override {
        std::fprintf(err_, "error bar: %s\n", text.toUtf8().constData());
        if (output) output->Line("\"event\": \"message\", \"text\": " + JsonString(text));
    }
    // Always answers No to dropping prints, so prints are never dropped here at the session's
    // request.
    bool AskDropPrints() override { return false; }
    void Beep(int, int) override {}
    // On entering Exercise with a stage table, the stage in force is reported at once, so it gets
    // a stage line and counts in stages.
    void PhaseEntered(ExamPhase phase) override {
        if (!output) return;
        output->phases.push_back(ExamPhaseName(phase));
        output->Line(std::string("\"event\": \"phase\", \"phase\": \"") + ExamPhaseName(phase) + "\"");
        if (phase == ExamPhase::Exercise && session && session->HasStageTable()) StageChanged();
    }
    void StageChanged() override {
        // Stage lines are written only in the Exercise phase and only once RunExamWindow has
        // attached the output and the session.
        if (!output || !session || session->Phase() != ExamPhase::Exercise) return;
        ++output->stages;
        output->Line("\"event\": \"stage\", \"stage\": " + std::to_string(session->StageNumber()) +
                     ", \"label\": " + JsonString(Cp1252Decode(session->CurrentLabel())) + ", \"exam_clock\": \"" +
                     Clock(session->ExamMinutes(), session->ExamSeconds()) + "\"");
    }
    // Null until RunExamWindow assigns it; callbacks before then print only to stderr.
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
    RecordsTap(InExamRecordsPort* records, Output& output, const ExamResults& results)
        : records_(records), output_(output), results_(results) {}
    // Without records this reports the command as unsupported and returns false. Otherwise it
    // forwards the call and counts and reports only snapshots that were actually taken, labelled
    // with the label stored for the newest one, SnapshotsStored() - 1.
    bool TakeSnapshot(bool longKind, bool automatic, const RecordMoment& at) override {
        const auto where = [&](const std::string& label) {
            return ", \"label\": " + JsonString(Cp1252Decode(label)) + ", \"exam_clock\": \"" +
                   Clock(at.examMinutes, at.examSeconds) + "\", \"automatic\": " + (automatic ? "true" : "false");
        };
        if (!records_) {
            output_.Line(std::string("\"event\": \"unsupported\", \"command\": \"") + (longKind ? "L" : "R") + "\"" +
                         where(at.label));
            return false;
        }
        const bool taken = records_->TakeSnapshot(longKind, automatic, at);
        if (taken) {
            ++output_.snapshots;
            output_.Line("\"event\": \"snapshot\"" + where(StoredLabel(records_->SnapshotsStored() - 1, at.label)));
        }
        return taken;
    }
    // The label the records stored for snapshot n ("RECUPERAÇÃO" for
    // "RECUPERAÇÃO - 01:00"), or the one the session gave when none was
    // stored (past the 40th snapshot).
    std::string StoredLabel(int n, const std::string& given) const {
        // Only 40 stored label slots exist; n is -1 when nothing is stored, and the given label is
        // used in both cases.
        if (n < 0 || n >= 40) return given;
        const char* field = results_.RotuloRegistro[n];
        // strnlen bounds the read to the field, since a label that fills the field has no
        // terminator.
        std::string stored(field, strnlen(field, sizeof results_.RotuloRegistro[n]));
        // Only the last " - " suffix is cut and trailing spaces are trimmed; if nothing is left,
        // the session's label is used instead.
        const std::size_t dash = stored.rfind(" - ");
        if (dash != std::string::npos) stored.resize(dash);
        while (!stored.empty() && stored.back() == ' ') stored.pop_back();
        return stored.empty() ? given : stored;
    }
    void AddGraphPoint(const RecordMoment& at) override {
        if (records_) records_->AddGraphPoint(at);
    }
    void ToggleFreeze(const RecordMoment& at) override {
        if (records_) records_->ToggleFreeze(at);
    }
    // Without records, a pressure entry is reported as an unsupported PS or PD event rather than
    // being dropped silently.
    void SetPressure(bool systolic, const QString& digits) override {
        if (records_)
            records_->SetPressure(systolic, digits);
        else
            output_.Line(std::string("\"event\": \"unsupported\", \"command\": \"") + (systolic ? "PS" : "PD") + "\"");
    }
    void PressureRepeatTick() override {
        if (records_) records_->PressureRepeatTick();
    }
    // Without records the tap is never busy, stores nothing and has no prints waiting, so the
    // session has nothing to wait on.
    bool Busy() const override { return records_ && records_->Busy(); }
    int SnapshotsStored() const override { return records_ ? records_->SnapshotsStored() : 0; }
    bool PrintsWaiting() const override { return records_ && records_->PrintsWaiting(); }
    void DropWaitingPrints() override {
        if (records_) records_->DropWaitingPrints();
    }

  private:
    InExamRecordsPort* records_;
    Output& output_;
    const ExamResults& results_;
};

// The protocol panel's ramp buttons as script commands.
std::optional<RampOp> RampScriptOp(const std::string& c) {
    if (c == "AUMENTAR") return RampOp::Up;
    if (c == "DIMINUIR") return RampOp::Down;
    if (c == "ALVO_VEL+") return RampOp::SpeedUp;
    if (c == "ALVO_VEL-") return RampOp::SpeedDown;
    if (c == "ALVO_INC+") return RampOp::GradeUp;
    if (c == "ALVO_INC-") return RampOp::GradeDown;
    return std::nullopt;
}

// One ramp adjustment and the plan it leaves.
void RampAdjusted(ExamSession& session, const std::string& command, RampOp op, Output& output) {
    // The plan is read after the attempt, so the ramp line shows the plan in force whether or not
    // the adjustment was applied.
    const bool done = session.RampAdjust(op);
    std::string minutes;
    const RampPlan& p = session.RampPlanNow();
    // Each of the kRampMinutes minutes is written as a [speed, grade] pair.
    for (int k = 0; k < kRampMinutes; ++k)
        minutes += (k ? ", [" : "[") + std::to_string(p.speed[static_cast<std::size_t>(k)]) + ", " +
                   std::to_string(p.grade[static_cast<std::size_t>(k)]) + "]";
    output.Line("\"event\": \"ramp\", \"command\": \"" + command + "\", \"applied\": " + (done ? "true" : "false") +
                ", \"vo2\": " + JsonString(session.RampVo2Text()) + ", \"mets\": " + JsonString(session.RampMetsText()) +
                ", \"minutes\": [" + minutes + "]");
}

}  // namespace

bool ReadExamScript(const std::string& path, const char* command, std::vector<ScriptLine>& lines, std::FILE* err) {
    return ReadScriptLines(path, command, lines, err);
}

bool StartVirtualAmplifier(Workstation& ws, ManualClock& clock, ErrorDisplay& errors, int model, const QString& folder,
                           const char* command, VirtualAmplifierRig& rig, std::FILE* err) {
    vamp::AmpOptions options;
    options.ergometerModel = model;
    // The virtual patient's heart follows the ergometer; ZORV88_AMPLIFIER
    // (virtual?age=62&vo2max=45, virtual?patient=off for a fixed rate)
    // sets it. It rests at 80 bpm, the rate these runs have always had.
    options.patientSettings.restHr = 80;
    // virtual:RECORD plays a WFDB record instead of the synthetic heart.
    std::unique_ptr<vamp::SignalSource> source;
    // Only values beginning with "virtual" are read; the text after '?' sets the patient options,
    // and a parse error aborts the start. Any other value leaves the synthetic defaults in place.
    if (const char* env = std::getenv("ZORV88_AMPLIFIER"); env && std::strncmp(env, "virtual", 7) == 0) {
        const char* query = std::strchr(env, '?');
        std::string error;
        if (query && !vamp::ParsePatientOptions(query + 1, &options.patient, &options.patientSettings, &error)) {
            std::fprintf(err, "zorv88-tool exam %s: ZORV88_AMPLIFIER: %s\n", command, error.c_str());
            return false;
        }
        // In "virtual:NAME?query" the record name runs up to '?' or the end of the string;
        // "synthetic" keeps the synthetic source, and any record that fails to load aborts the
        // start.
        if (env[7] == ':') {
            const std::string record(env + 8, query ? static_cast<std::size_t>(query - env - 8) : std::strlen(env + 8));
            std::string notes;
            if (record != "synthetic") source = vamp::MakeRecordSource(record, &notes, &error);
            if (record != "synthetic" && !source) {
                std::fprintf(err, "zorv88-tool exam %s: ZORV88_AMPLIFIER: %s\n", command, error.c_str());
                return false;
            }
        }
    }
    // A record without the virtual patient beats at its own rhythm, with no
    // noise added to what it holds.
    vamp::PhysiologyScript script = vamp::PhysiologyScript::Constant(80);
    if (source && !options.patient) {
        std::string error;
        script = vamp::PhysiologyScript{};
        script.Parse("0 hr native\n0 noise mains 0\n0 noise muscle 0\n0 noise baseline 0\n", &error);
    }
    // When the patient option is set, an empty script replaces both the constant one and the
    // record one.
    if (options.patient) script = vamp::PhysiologyScript{};
    if (!source) source = vamp::MakeSyntheticSource();
    rig.converter = std::make_unique<VirtualConverter>(
        std::make_unique<vamp::VirtualAmplifier>(
            std::move(source), std::move(script), options),
        clock);
    // The connection shares the workstation's link, stores, parser and protocol, and holds the
    // converter owned by the same rig.
    rig.connection = std::make_unique<AmplifierConnection>(ws.link, ws.stores, ws.parser, ws.protocol, *rig.converter,
                                                           errors, ws.texts, clock, clock);
    const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    const QString programPath = folder + QStringLiteral("/zorv88V2.bin");
    QFile program(programPath);
    // The image must be written in full; a short write counts as a failure.
    if (!program.open(QIODevice::WriteOnly) ||
        program.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) !=
            static_cast<qint64>(image.size())) {
        std::fprintf(err, "zorv88-tool exam %s: cannot write the amplifier program\n", command);
        return false;
    }
    program.close();
    rig.connection->SetProgramFile(programPath);
    // The link is opened before the program is loaded; a failure in either step fails the start.
    if (!rig.connection->OpenLink() || !rig.connection->LoadProgram(1)) {
        std::fprintf(err, "zorv88-tool exam %s: the virtual amplifier did not start\n", command);
        return false;
    }
    return true;
}

ExamSettings ExamSettingsFor(const Workstation& ws, int control, int model) {
    ExamSettings settings;
    settings.controlMode = control;
    settings.model = model;
    // Nonzero configuration flags become true; TipoRegAuto 0 selects long automatic snapshots, and
    // a nonzero UnVel selects km/h.
    settings.autoSnapshotEffort = ws.config.RegAutoEsforco != 0;
    settings.recoverySchedule = ws.config.RegAutoApos;
    settings.autoSnapshotLong = ws.config.TipoRegAuto == 0;
    settings.speedKmh = ws.config.UnVel != 0;
    settings.modop = ws.config.Modop;
    settings.qrsBeep = ws.config.Bip != 0;
    return settings;
}

ExamWindowSummary RunExamWindow(Workstation& ws, ManualClock& clock, VirtualConverter& converter,
                                const ExamSettings& settings, const ExamSetup& setup,
                                const std::vector<ScriptLine>& lines, ExamRun& run, std::FILE* out, std::FILE* err,
                                const std::function<void()>& afterTick) {
    Output output{out, &clock, 0, {}, 0, 0, 0};
    output.startMs = clock.NowMs();
    SimulateUi ui(ws.texts, err);
    // run.Records() may be null, in which case snapshot and pressure commands are reported as
    // unsupported.
    RecordsTap tap(run.Records(), output, ws.results);
    ExamSessionContext context{
        ws.protocol, ws.link, ws.ergometer, ws.exam, clock,
        ws.texts,    ui,       nullptr,       nullptr, ws.paths.ToHost(QString::fromLatin1(kMaintenanceFile)),
        &ws.header};
    ExamSession& session = run.StartSession(context, settings, setup, &tap);
    // Attached only after the session exists, so UI callbacks made during StartSession write no
    // JSON.
    ui.session = &session;
    ui.output = &output;
    // Each packet is counted. The device state is taken out of the amplifier as a copy returned by
    // value, and that copy is advanced 600 ms, so the line shows the belt after it has settled
    // while the amplifier's own simulation is not moved.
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

    // Runs until one second past the last script line: a last line at 30 s stops the loop at t =
    // 31.1, after 311 ticks, and an empty script runs a single tick.
    const double endSeconds = lines.empty() ? 0 : lines.back().seconds + 1;
    std::size_t next = 0;
    for (std::int64_t tick = 0; session.Result() == ExamResult::Open; ++tick) {
        const double t = tick * 0.1;
        // Every line due by t is issued in order; the 1e-9 slack absorbs error in tick * 0.1, and
        // a line at 12.34 runs at tick 124 (t = 12.4). Issuing stops mid-batch as soon as the
        // session leaves Open.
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
            else if (const auto op = RampScriptOp(c))
                RampAdjusted(session, c, *op, output);
        }
        // This is checked before ticking, so a command that closes the exam gets no further tick.
        if (session.Result() != ExamResult::Open || t > endSeconds) break;
        // Order within a tick: the session ticks, the clock moves 100 ms, then afterTick runs.
        session.Tick();
        clock.Advance(100);
        if (afterTick) afterTick();
    }
    ExamWindowSummary summary;
    summary.result = session.Result();
    summary.phases = output.phases;
    summary.stages = output.stages;
    summary.snapshots = output.snapshots;
    summary.packets = output.packets;
    // Taken from the session before it is ended below.
    summary.exerciseEnd = session.LastExerciseEnd();
    // The session goes before the window's objects it was given (its UI and the tap).
    run.EndSession();
    return summary;
}

}  // namespace zorv::tool
