// What the ergometer is sent when it matters for the patient on it: a
// paused belt or cycle is not set moving again before F5, the maintenance
// lock refuses F5 in every phase, "E" on the last stage keeps it, a cycle
// protocol's recovery sends its first-stage load, and no speed or grade
// leaves the model's range. The packets are decoded here from the
// pass-through layout (head, count-prefixed byte words, per-model command
// bytes), not by the encoder under test, and compared with the state the
// virtual ergometer reports after taking them.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_session.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "link/link_state.h"
#include "link/scripted_converter.h"
#include "protocols/cycle_protocols.h"
#include "protocols/ergometer_range.h"
#include "protocols/protocol_files.h"
#include "protocols/treadmill_protocols.h"
#include "tool_commands.h"

namespace zorv {
namespace {

constexpr double kKmhPerMph = 1.609344;

// ------------------------------------------------------------ the decoder

// One ergometer command as the device would read it.
struct ErgoCommand {
    enum Kind { Stop, Pause, Run, Values } kind = Stop;
    bool hasSpeed = false, hasLoad = false;
    double kmh = 0, grade = 0;  // treadmill values
    int speedDigits = -1, gradeDigits = -1;
    int watts = 0;  // cycle load
    // Sets a belt or a cycle moving (a run switch, a speed or a load).
    bool Moves() const { return kind == Run || (kind == Values && (kmh > 0 || watts > 0)); }
};

int AsciiNumber(const std::vector<std::uint8_t>& g, std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (i >= g.size() || g[i] < '0' || g[i] > '9') return -1;
        v = v * 10 + (g[i] - '0');
    }
    return v;
}

// The byte groups of a packet "00 55 AA 21 90, {count word, count words of
// (byte, 00)} ..., then a zero count word and 00, or a lone 00". nullopt for
// a packet that is not the pass-through or breaks the layout.
std::optional<std::vector<std::vector<std::uint8_t>>> PassThroughGroups(const std::vector<std::uint8_t>& b) {
    if (b.size() < 6 || b[0] != 0x00 || b[1] != 0x55 || b[2] != 0xAA || b[3] != 0x21 || b[4] != 0x90)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> groups;
    std::size_t i = 5;
    while (true) {
        if (i + 1 == b.size()) return b[i] == 0x00 ? std::optional(groups) : std::nullopt;
        if (i + 2 > b.size()) return std::nullopt;
        const int count = b[i] | (b[i + 1] << 8);
        i += 2;
        if (count == 0) return (i + 1 == b.size() && b[i] == 0x00) ? std::optional(groups) : std::nullopt;
        std::vector<std::uint8_t> g;
        for (int k = 0; k < count; ++k, i += 2) {
            if (i + 2 > b.size() || b[i + 1] != 0x00) return std::nullopt;
            g.push_back(b[i]);
        }
        groups.push_back(g);
    }
}

std::vector<std::uint8_t> HexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The command of a pass-through packet for `model`; nullopt (with a test
// failure) for bytes the model's command language does not have.
std::optional<ErgoCommand> DecodeErgometer(int model, const std::vector<std::uint8_t>& bytes) {
    const auto groups = PassThroughGroups(bytes);
    if (!groups || groups->empty()) {
        ADD_FAILURE() << "not a pass-through packet";
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& g = groups->front();
    ErgoCommand c;
    auto single = [&](std::uint8_t byte) { return groups->size() == 1 && g.size() == 1 && g[0] == byte; };
    switch (model) {
        case 0:
        case 2:
        case 4:
        case 5:
            if (single(0xAA)) return c;
            if (groups->size() == 1 && g.size() == 3 && g[0] == 0xA0) {
                c.kind = ErgoCommand::Values;
                c.hasSpeed = true;
                c.kmh = model == 5 ? g[1] / 10.0 : g[1] / 15.0;
                c.grade = g[2] * 0.5;
                return c;
            }
            break;
        case 6:
            if (single(0xAA)) return c;
            if (groups->size() == 1 && g.size() == 4 && g[0] == 0xA0) {
                c.kind = ErgoCommand::Values;
                c.hasSpeed = true;
                c.kmh = (g[1] * 256 + g[2]) / 10.0;
                c.grade = g[3] * 0.5;
                return c;
            }
            break;
        case 1:
        case 3:
            if (single(0xAA)) return c;
            if (single(0xA2)) {
                c.kind = ErgoCommand::Pause;
                return c;
            }
            if (single(model == 1 ? 0xA0 : 0xA1)) {
                c.kind = ErgoCommand::Run;
                return c;
            }
            if (groups->size() == 2 && g.size() == 5 && g[0] == 0xA3 && (*groups)[1].size() == 5 &&
                (*groups)[1][0] == 0xA4) {
                c.kind = ErgoCommand::Values;
                c.hasSpeed = true;
                c.speedDigits = AsciiNumber(g, 1, 4);
                c.gradeDigits = AsciiNumber((*groups)[1], 1, 4);
                if (c.speedDigits < 0 || c.gradeDigits < 0) break;
                c.kmh = c.speedDigits / 10.0 * kKmhPerMph;
                c.grade = c.gradeDigits / 10.0;
                return c;
            }
            break;
        case 7:
            if (single(0xAA)) return c;
            if (groups->size() == 1 && g.size() == 5 && g[0] == 0xA0 && g[1] == 0x30 && AsciiNumber(g, 2, 3) >= 0) {
                c.kind = ErgoCommand::Values;
                c.hasLoad = true;
                c.watts = AsciiNumber(g, 2, 3);
                return c;
            }
            break;
        case 8:
            if (groups->size() == 1 && g.size() == 2 && g[1] == 0x0D && (g[0] == 's' || g[0] == 'F')) {
                c.kind = g[0] == 's' ? ErgoCommand::Run : ErgoCommand::Stop;
                return c;
            }
            if (groups->size() == 1 && g.size() == 5 && g[0] == 'W' && g[4] == 0x0D && AsciiNumber(g, 1, 3) >= 0) {
                c.kind = ErgoCommand::Values;
                c.hasLoad = true;
                c.watts = AsciiNumber(g, 1, 3);
                return c;
            }
            break;
        default: break;
    }
    ADD_FAILURE() << "model " << model << ": bytes outside its command language";
    return std::nullopt;
}

// The highest values each model may be sent, from the models' own limits:
// 9.9 MPH (code 239) on 0-4, 14.9 MPH (24.0 km/h) on 5, 18.6 MPH
// (30.0 km/h) on 6; grades up to 26 %.
double MaxKmh(int model) { return model == 5 ? 24.0 : model == 6 ? 30.0 : 239 / 15.0; }

void ExpectWithinRange(int model, const ErgoCommand& c, const std::string& where) {
    if (!c.hasSpeed) return;
    EXPECT_LE(c.grade, 26.0) << where;
    if (model == 1 || model == 3) {
        EXPECT_LE(c.speedDigits, 99) << where;
        EXPECT_LE(c.gradeDigits, 260) << where;
    } else {
        EXPECT_LE(c.kmh, MaxKmh(model) + 1e-9) << where;
    }
}

// ------------------------------------------------------------ exam simulate

struct Device {
    bool running = false;
    double kmh = 0, grade = 0;
    int watts = 0;
};

struct Event {
    double t = 0;
    std::string kind;  // "ergometer", "message", "stage", "phase", "refused"
    std::string hex;   // ergometer
    Device device;
    int uiText = -1;  // message by number
    std::string text;  // message text, phase name
    int stage = 0;
    std::optional<ErgoCommand> command;  // ergometer pass-through, decoded
};

struct SimRun {
    int rc = 0;
    int model = 0;
    std::vector<Event> events;
    std::vector<std::string> lines;

    std::vector<const Event*> Commands(double from, double to) const {
        std::vector<const Event*> out;
        for (const Event& e : events)
            if (e.command && e.t >= from - 1e-9 && e.t < to - 1e-9) out.push_back(&e);
        return out;
    }
    int Messages(int uiText) const {
        int n = 0;
        for (const Event& e : events) n += e.kind == "message" && e.uiText == uiText;
        return n;
    }
    std::vector<const Event*> TextMessages() const {
        std::vector<const Event*> out;
        for (const Event& e : events)
            if (e.kind == "message" && e.uiText < 0) out.push_back(&e);
        return out;
    }
    int LastStage() const {
        int s = 0;
        for (const Event& e : events)
            if (e.kind == "stage") s = e.stage;
        return s;
    }
};

SimRun Simulate(const std::string& protocol, int control, int model, const std::string& script,
             const QString& startDir = QString()) {
    SimRun run;
    run.model = model;
    QTemporaryDir dir;
    const QString scriptPath = dir.path() + QStringLiteral("/script.txt");
    QFile f(scriptPath);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script.c_str());
    f.close();
    std::vector<std::string> args{"simulate", "--protocol", protocol, "--control", std::to_string(control),
                                  "--model",  std::to_string(model), "--script", scriptPath.toStdString()};
    if (!startDir.isEmpty()) args.insert(args.end(), {"--start-dir", startDir.toStdString()});
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    run.rc = tool::RunExamSimulate(args, out, err);
    std::rewind(out);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) run.lines.emplace_back(buf);
    std::fclose(out);
    std::fclose(err);

    const std::regex head(R"re(^\{"t": ([\d.]+), "event": "(\w+)")re");
    const std::regex ergo(
        R"re("hex": "([0-9A-F ]+)", "link": \w+, "device": \{"running": (true|false), "speed_kmh": ([\d.]+), "grade_pct": ([\d.]+), "load_w": (\d+))re");
    const std::regex uiText(R"re("ui_text": (\d+))re");
    const std::regex text(R"re("text": "([^"]*)")re");
    const std::regex stage(R"re("stage": (\d+))re");
    const std::regex phase(R"re("phase": "(\w+)")re");
    for (const std::string& l : run.lines) {
        std::smatch m;
        if (!std::regex_search(l, m, head)) continue;
        Event e;
        e.t = std::stod(m[1]);
        e.kind = m[2];
        if (e.kind == "ergometer" && std::regex_search(l, m, ergo)) {
            e.hex = m[1];
            e.device = {m[2] == "true", std::stod(m[3]), std::stod(m[4]), std::stoi(m[5])};
            const std::vector<std::uint8_t> bytes = HexBytes(e.hex);
            if (bytes.size() > 3 && bytes[3] == 0x21) e.command = DecodeErgometer(model, bytes);
        } else if (e.kind == "message") {
            if (std::regex_search(l, m, uiText)) e.uiText = std::stoi(m[1]);
            if (std::regex_search(l, m, text)) e.text = m[1];
        } else if ((e.kind == "stage" || e.kind == "refused") && std::regex_search(l, m, stage)) {
            e.stage = std::stoi(m[1]);
        } else if (e.kind == "phase" && std::regex_search(l, m, phase)) {
            e.text = m[1];
        }
        run.events.push_back(e);
    }
    return run;
}

// Every pass-through packet of a run: within the model's range, and the
// virtual device, once it has taken it, in the state the bytes say.
void ExpectDeviceAgrees(const SimRun& run, const std::string& what) {
    for (const Event& e : run.events) {
        if (!e.command) continue;
        const ErgoCommand& c = *e.command;
        const std::string where = what + " at " + std::to_string(e.t) + " s: " + e.hex;
        ExpectWithinRange(run.model, c, where);
        switch (c.kind) {
            case ErgoCommand::Stop:
            case ErgoCommand::Pause:
                EXPECT_FALSE(e.device.running) << where;
                EXPECT_EQ(e.device.kmh, 0) << where;
                EXPECT_EQ(e.device.watts, 0) << where;
                break;
            case ErgoCommand::Run: EXPECT_TRUE(e.device.running) << where; break;
            case ErgoCommand::Values:
                if (!e.device.running) break;  // the ERGOLINE takes a load only once running
                if (c.hasSpeed) {
                    EXPECT_NEAR(e.device.kmh, c.kmh, 0.051) << where;
                    EXPECT_NEAR(e.device.grade, c.grade, 0.051) << where;
                }
                if (c.hasLoad) {
                    EXPECT_EQ(e.device.watts, c.watts) << where;
                }
                break;
        }
    }
}

// The last pass-through command before `to`.
const Event* LastCommand(const SimRun& run, double to) {
    const auto all = run.Commands(0, to);
    return all.empty() ? nullptr : all.back();
}

bool IsCycle(int model) { return model == 7 || model == 8; }

// The recovery values a belt or cycle is sent: 1.7 MPH at 0 %, or the
// first-stage load of "Astrand" (25 W).
void ExpectRecoveryValues(const SimRun& run, const Event* e, const std::string& where) {
    ASSERT_NE(e, nullptr) << where;
    ASSERT_TRUE(e->command) << where;
    ASSERT_EQ(e->command->kind, ErgoCommand::Values) << where;
    if (IsCycle(run.model)) {
        EXPECT_EQ(e->command->watts, 25) << where;
        EXPECT_EQ(e->device.watts, 25) << where;
    } else {
        EXPECT_NEAR(e->command->kmh, 1.7 * kKmhPerMph, 0.06) << where;
        EXPECT_EQ(e->command->grade, 0) << where;
        EXPECT_NEAR(e->device.kmh, 1.7 * kKmhPerMph, 0.06) << where;
    }
}

// Points the drive root at `root` for the runs of a test (a maintenance
// counter, a programmed protocol), and back afterwards.
class DriveRoot {
  public:
    DriveRoot() : old_(qgetenv("ZORV88_ROOT")) {
        QDir().mkpath(dir_.path() + QStringLiteral("/root/C/ZORVDAT"));
        QDir().mkpath(dir_.path() + QStringLiteral("/start"));
        qputenv("ZORV88_ROOT", (dir_.path() + QStringLiteral("/root")).toLocal8Bit());
    }
    ~DriveRoot() {
        if (old_.isNull())
            qunsetenv("ZORV88_ROOT");
        else
            qputenv("ZORV88_ROOT", old_);
    }
    void Write(const char* name, const QByteArray& bytes) {
        QFile f(dir_.path() + QStringLiteral("/root/C/ZORVDAT/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString Start() const { return dir_.path() + QStringLiteral("/start"); }

  private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// Models 0-8 (Bruce on the treadmills, Astrand on the cycles) under
// semi-automatic control, in each situation where the old rules set a
// patient's belt or cycle moving or jumped its values.
TEST(ErgometerSafety, EveryModelInEverySituation) {
    const std::string kLastStage = "5 Fim\n15 Fim\n16 F5\n20 E\n22 E\n24 E\n26 E\n28 E\n30 E\n";
    // Paused in the exercise, then the recovery entered (E, SpeedUp and
    // SpeedDown on the way): nothing moves it until F5, which starts it at
    // the recovery values.
    const auto pausedUntilF5 = [](const SimRun& run, const std::string& what) {
        const auto before = run.Commands(16, 80);
        ASSERT_FALSE(before.empty()) << what;
        EXPECT_TRUE(before.back()->command->Moves()) << what << ": driven before the pause";
        const auto paused = run.Commands(80, 130);
        ASSERT_FALSE(paused.empty()) << what << ": the pause is sent";
        for (const Event* e : paused) {
            EXPECT_FALSE(e->command->Moves()) << what << " at " << e->t << ": " << e->hex;
            EXPECT_EQ(e->device.kmh, 0) << what << " at " << e->t;
            EXPECT_EQ(e->device.watts, 0) << what << " at " << e->t;
        }
        ExpectRecoveryValues(run, LastCommand(run, 150), what + ", after F5");
    };
    struct Situation {
        const char* name;
        std::string script;
        bool locked;  // the maintenance count at the lock level
        std::function<void(const SimRun&, const std::string&)> check;
    };
    const Situation situations[] = {
        {"pause then recovery entry", "5 Fim\n15 Fim\n16 F5\n60 E\n80 F2\n90 E\n100 Fim\n130 F5\n150 Fim\n", false,
         pausedUntilF5},
        {"pause then SpeedUp",
         "5 Fim\n15 Fim\n16 F5\n60 E\n80 F2\n100 Fim\n110 SpeedUp\n112 SpeedUp\n114 SpeedDown\n130 F5\n150 Fim\n",
         false, pausedUntilF5},
        // F5 refused in the warm-up, the exercise and the recovery on the
        // maker's treadmills (0, 4, 5); the others are not counted.
        {"lock", "5 Fim\n10 F5\n15 Fim\n20 F5\n60 Fim\n70 F5\n80 Fim\n", true,
         [](const SimRun& run, const std::string& what) {
             const bool maker = run.model == 0 || run.model == 4 || run.model == 5;
             bool moved = false;
             for (const Event* e : run.Commands(0, 1e9)) moved = moved || e->command->Moves();
             int refusals = 0;
             for (const Event& e : run.events) refusals += e.kind == "message" && e.uiText == 40 && e.t > 0;
             EXPECT_EQ(refusals, maker ? 3 : 0) << what;
             EXPECT_EQ(moved, !maker) << what;
         }},
        // "E" on the last stage: the stage and its values stay, and it is said.
        {"E on the last stage", kLastStage + "40 E\n50 E\n60 Fim\n", false,
         [](const SimRun& run, const std::string& what) {
             EXPECT_EQ(run.LastStage(), 7) << what;
             EXPECT_EQ(run.TextMessages().size(), 2u) << what;
             EXPECT_TRUE(run.Commands(40, 60).empty()) << what;
             const Event* last = LastCommand(run, 60);
             ASSERT_NE(last, nullptr) << what;
             if (IsCycle(run.model)) {
                 EXPECT_EQ(last->command->watts, 175) << what;
             } else {
                 EXPECT_NEAR(last->command->kmh, 6.0 * kKmhPerMph, 0.07) << what;
                 EXPECT_EQ(last->command->grade, 22) << what;
             }
         }},
        // The recovery entered with the belt or cycle driven: the treadmill
        // slows to 1.7 MPH / 0 %, the cycle takes its first-stage load.
        {"recovery entry", kLastStage + "40 Fim\n60 Fim\n", false,
         [](const SimRun& run, const std::string& what) {
             const auto entry = run.Commands(40, 40.05);
             ASSERT_FALSE(entry.empty()) << what;
             ExpectRecoveryValues(run, entry.front(), what);
             ExpectRecoveryValues(run, LastCommand(run, 60), what + ", settled");
         }},
    };
    for (int model = 0; model <= 8; ++model) {
        for (const Situation& situation : situations) {
            const std::string what = "model " + std::to_string(model) + ", " + situation.name;
            DriveRoot root;
            if (situation.locked) root.Write("MANZORV.TXT", "0\n5\n5\n");
            const SimRun run = Simulate(IsCycle(model) ? "Astrand" : "Bruce", 1, model, situation.script,
                                        situation.locked ? root.Start() : QString());
            EXPECT_EQ(run.rc, 0) << what;
            ExpectDeviceAgrees(run, what);
            situation.check(run, what);
        }
    }
}

// A whole Bruce under automatic control on every treadmill: every command
// within the model's range and the device agreeing with each.
TEST(ErgometerSafety, FullBruceStaysWithinEveryTreadmillsRange) {
    for (int model = 0; model <= 6; ++model) {
        const SimRun run = Simulate("Bruce", 2, model, "5 Fim\n20 Fim\n25 F5\n1300 Fim\n1320 Fim\n");
        ASSERT_EQ(run.rc, 0) << model;
        EXPECT_EQ(run.LastStage(), 7) << model;
        EXPECT_GT(run.Commands(0, 1e9).size(), 7u) << model;
        ExpectDeviceAgrees(run, "Bruce on model " + std::to_string(model));
    }
}

// A programmed protocol with a 12.0 MPH stage: refused at the exam start on
// a 9.9 MPH treadmill, naming the stage; run on the 18.6 MPH one, whose
// 16-bit speed field takes it (19.2 km/h).
TEST(ErgometerSafety, FastProgrammedStageRefusedOrRunByModel) {
    DriveRoot root;
    ProgrammedProtocol p = DefaultProgrammedProtocol();
    SetFieldBytes(p.Nome, "PROG_rapido");
    for (int i = 0; i < 15; ++i) {
        p.Velocidade[i] = 20;
        p.Inclinacao[i] = 0;
        p.Duracao[i] = 1;
    }
    p.Velocidade[1] = 120;
    root.Write("PROTPROG.DAT", QByteArray(reinterpret_cast<const char*>(&p), sizeof p));
    const std::string script = "5 Fim\n15 Fim\n16 F5\n60 Fim\n70 Fim\n";

    for (const int model : {2, 0, 1}) {
        const SimRun refused = Simulate("PROG_rapido", 2, model, script, root.Start());
        EXPECT_EQ(refused.rc, 1) << model;
        ASSERT_FALSE(refused.events.empty()) << model;
        EXPECT_EQ(refused.events.front().kind, "refused");
        EXPECT_EQ(refused.events.front().stage, 2);
        ASSERT_FALSE(refused.lines.empty());
        EXPECT_NE(refused.lines.front().find("12.0MPH-00.0%"), std::string::npos) << refused.lines.front();
        EXPECT_TRUE(refused.Commands(0, 1e9).empty());
    }
    // Without remote control nothing is sent: the protocol runs.
    EXPECT_EQ(Simulate("PROG_rapido", 0, 2, script, root.Start()).rc, 0);

    const SimRun run = Simulate("PROG_rapido", 2, 6, script, root.Start());
    ASSERT_EQ(run.rc, 0);
    ExpectDeviceAgrees(run, "model 6");
    // Stage 2 from 46 s: 12.0 MPH is code 289 (1/15 km/h), sent as 192
    // tenths of km/h: A0 00 C0.
    const auto stage2 = run.Commands(45.5, 46.5);
    ASSERT_EQ(stage2.size(), 1u);
    EXPECT_NE(stage2[0]->hex.find("A0 00 00 00 C0 00 00 00"), std::string::npos) << stage2[0]->hex;
    EXPECT_NEAR(stage2[0]->command->kmh, 19.2, 1e-9);
    EXPECT_NEAR(stage2[0]->device.kmh, 19.2, 0.051);
}

// ------------------------------------------------------------ random programmed protocols

// The session on a link that is open and running over a converter that
// swallows the commands.
struct SessionRig {
    SessionRig(int model, const ProgrammedProtocol& p) {
        converter.devices = {{"ZORV88 V2 - QTL"}};
        EXPECT_TRUE(connection.OpenLink());
        core->link.programRunning = true;
        settings.controlMode = 2;
        settings.model = model;
        setup.examKind = kExerciseTest;
        setup.protocol = "PROG_aleatorio";
        setup.table = DeriveProgrammedTable(p);
        for (int i = 0; i < 15; ++i) setup.labels.Set(i, setup.table.stage[static_cast<std::size_t>(i)].label);
        session = std::make_unique<ExamSession>(ExamSessionContext{core->protocol, core->link, ergometer, core->exam,
                                                                   clock, PortugueseTexts(), ui, nullptr, nullptr, {}},
                                                settings, setup);
        session->Ergometer().onPacket = [this, model](const ErgometerPacketSent& sent) {
            if (sent.packet.bytes[3] != 0x21) return;
            const auto view = sent.packet.View();
            const bool rampDone = !IsRampedModel(model) || ergometer.rampSpeed == ergometer.targetSpeed;
            packets.push_back({std::vector<std::uint8_t>(view.begin(), view.end()), session->StageNumber(),
                               session->Phase(), rampDone});
        };
        session->Activate();
    }
    void Advance(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 100) {
            session->Tick();
            clock.Advance(100);
        }
    }
    struct Quiet final : ExamSessionUi {
        void ShowUiText(int) override {}
        void ShowMessage(const QString&) override {}
        bool AskDropPrints() override { return false; }
        void Beep(int, int) override {}
    };
    struct Sent {
        std::vector<std::uint8_t> bytes;
        int stage;
        ExamPhase phase;
        bool rampDone;
    };
    ManualClock clock{100000};
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    test::ScriptedConverter converter;
    AmplifierConnection connection{core->link, core->stores,      core->parser, core->protocol, converter,
                                   errors,     PortugueseTexts(), clock,        clock};
    ErgometerState ergometer;
    ExamSettings settings;
    ExamSetup setup;
    Quiet ui;
    std::unique_ptr<ExamSession> session;
    std::vector<Sent> packets;
};

// Random programmed protocols, in and far beyond each treadmill's range
// (as a file written for another model leaves them), run whole under
// automatic control and through the recovery with the speed buttons: every
// command stays within the model's range, and a stage's settled command is
// its own speed and grade, or the model's highest when it asks for more
// (never a wrapped-round low speed).
TEST(ErgometerSafety, RandomProgrammedProtocolsStayWithinEveryRange) {
    std::mt19937 random(20240611);
    for (int model = 0; model <= 6; ++model) {
        for (int trial = 0; trial < 6; ++trial) {
            ProgrammedProtocol p = DefaultProgrammedProtocol();
            std::uniform_int_distribution<int> speed(-20, 260), grade(-3, 70), duration(1, 4);
            for (int i = 0; i < 15; ++i) {
                p.Velocidade[i] = static_cast<std::int16_t>(speed(random));
                p.Inclinacao[i] = static_cast<std::int16_t>(grade(random));
                p.Duracao[i] = static_cast<std::int16_t>(duration(random));
            }
            SessionRig rig(model, p);
            ExamSession& s = *rig.session;
            s.Forward();
            s.Forward();
            s.KeyF5();
            rig.Advance(16 * 2 * 60000);
            s.Forward();
            for (int i = 0; i < 120; ++i) s.SpeedUp();
            rig.Advance(10000);
            s.KeyF5();
            rig.Advance(10000);
            s.Forward();

            const std::string where = "model " + std::to_string(model) + ", trial " + std::to_string(trial);
            ASSERT_GT(rig.packets.size(), 15u) << where;
            // The settled command of each stage: its last packet once the ramp is done.
            std::vector<const SessionRig::Sent*> settled(16, nullptr);
            for (const SessionRig::Sent& sent : rig.packets) {
                const auto c = DecodeErgometer(model, sent.bytes);
                ASSERT_TRUE(c) << where;
                ExpectWithinRange(model, *c, where);
                if (sent.phase == ExamPhase::Exercise && c->kind == ErgoCommand::Values && sent.rampDone)
                    settled[static_cast<std::size_t>(sent.stage)] = &sent;
            }
            int compared = 0;
            for (int k = 1; k <= 15; ++k) {
                const SessionRig::Sent* sent = settled[static_cast<std::size_t>(k)];
                if (!sent) continue;  // a stage too short for the ramp to settle
                ++compared;
                const ErgoCommand c = *DecodeErgometer(model, sent->bytes);
                const int stated = p.Velocidade[k - 1];
                const int g = std::max<int>(0, p.Inclinacao[k - 1]);
                const std::string at = where + ", stage " + std::to_string(k);
                if (model == 1 || model == 3) {
                    EXPECT_EQ(c.speedDigits, std::clamp(stated, 0, 99)) << at;
                    EXPECT_EQ(c.gradeDigits, std::min(g * 5, 260)) << at;
                } else {
                    // The speed code: MPH x 1.60935 x 15, truncated.
                    const int code = std::clamp(static_cast<int>(std::max(0, stated) * 2.414025), 0, 450);
                    const double expected = std::min(model == 5 || model == 6 ? code * 10 / 15 / 10.0 : code / 15.0,
                                                     MaxKmh(model));
                    EXPECT_NEAR(c.kmh, expected, 0.1) << at;
                    EXPECT_EQ(c.grade, std::min(g, 52) * 0.5) << at;
                }
            }
            EXPECT_GE(compared, 8) << where;
        }
    }
}

// ------------------------------------------------------------ texts and ranges

// The clamp every send passes, value by value.
TEST(ErgometerSafety, ClampPerModel) {
    struct Case {
        int model;
        std::uint16_t target, ramp;
        std::uint8_t grade;
        const char *speedDigits, *gradeDigits, *load;
        std::uint16_t wantTarget, wantRamp;
        std::uint8_t wantGrade;
        const char *wantSpeedDigits, *wantGradeDigits, *wantLoad;
        bool changed;
    } cases[] = {
        {2, 289, 0, 20, "0120", "0100", "000", 239, 0, 20, "0120", "0100", "000", true},
        {0, 100, 300, 60, "0000", "0000", "000", 100, 239, 52, "0000", "0000", "000", true},
        {5, 400, 400, 52, "0000", "0000", "000", 360, 360, 52, "0000", "0000", "000", true},
        {6, 449, 500, 0, "0000", "0000", "000", 449, 450, 0, "0000", "0000", "000", true},
        {1, 900, 0, 90, "0120", "0300", "000", 900, 0, 90, "0099", "0260", "000", true},
        {3, 0, 0, 0, "12a4", "0220", "000", 0, 0, 0, "0000", "0220", "000", true},
        {7, 900, 0, 0, "0000", "0000", "0 5", 900, 0, 0, "0000", "0000", "005", true},
        {8, 0, 0, 0, "0000", "0000", "x12", 0, 0, 0, "0000", "0000", "000", true},
        {4, 239, 239, 52, "0099", "0260", "175", 239, 239, 52, "0099", "0260", "175", false},
    };
    for (const Case& c : cases) {
        ErgometerState s;
        s.targetSpeed = c.target;
        s.rampSpeed = c.ramp;
        s.gradeCode = c.grade;
        std::memcpy(s.speedDigits, c.speedDigits, 4);
        std::memcpy(s.gradeDigits, c.gradeDigits, 4);
        std::memcpy(s.loadDigits, c.load, 3);
        EXPECT_EQ(ClampToModelRange(c.model, s), c.changed) << c.model;
        EXPECT_EQ(s.targetSpeed, c.wantTarget) << c.model;
        EXPECT_EQ(s.rampSpeed, c.wantRamp) << c.model;
        EXPECT_EQ(s.gradeCode, c.wantGrade) << c.model;
        EXPECT_EQ(std::string(s.speedDigits, 4), c.wantSpeedDigits) << c.model;
        EXPECT_EQ(std::string(s.gradeDigits, 4), c.wantGradeDigits) << c.model;
        EXPECT_EQ(std::string(s.loadDigits, 3), c.wantLoad) << c.model;
    }
}

// A programmed cycle load below 10 W ("  5 WATTS") is sent as three digits,
// not with the blank the cycle cannot read.
TEST(ErgometerSafety, CycleLoadsAreThreeDigits) {
    ManualClock clock;
    LinkState link;
    auto core = std::make_unique<LinkCore>(clock, nullptr);
    ErgometerState state;
    ErgometerControl control(core->protocol, link, state, clock);
    StageLabels labels;
    const int watts[] = {5, 25, 350, 0};
    for (int i = 0; i < 4; ++i) labels.Set(i, CycleStageLabel(watts[i]));
    for (const int model : {7, 8}) {
        control.SetModel(model);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(control.PrepareStage("PROB_baixa", StageTable{}, labels, i));
            char want[8];
            std::snprintf(want, sizeof want, "%03d", watts[i]);
            EXPECT_EQ(std::string(state.loadDigits, 3), want) << model;
        }
    }
}

TEST(ErgometerSafety, RangeTextsInBothLanguages) {
    const QString pt = StageOutOfRangeText(PortugueseTexts(), 3, QStringLiteral("12.0MPH-10.0%"), 99);
    const QString es = StageOutOfRangeText(SpanishTexts(), 3, QStringLiteral("12.0MPH-10.0%"), 99);
    for (const QString& t : {pt, es}) {
        EXPECT_TRUE(t.contains(QStringLiteral(" 3 (12.0MPH-10.0%)"))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("9.9 MPH (15.9 km/h)"))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("26.0%"))) << t.toStdString();
    }
    EXPECT_TRUE(pt.startsWith(QStringLiteral("O estágio"))) << pt.toStdString();
    EXPECT_TRUE(es.startsWith(QStringLiteral("La etapa"))) << es.toStdString();
    EXPECT_NE(LastStageKeptText(PortugueseTexts()), LastStageKeptText(SpanishTexts()));
    CurrentUiTexts current;
    current.Select(SpanishTexts());
    EXPECT_EQ(LastStageKeptText(current), LastStageKeptText(SpanishTexts()));

    // The fixed protocols run on every treadmill; the programmed default on every one.
    ProtocolState programmed;
    for (int model = 0; model <= 8; ++model) {
        for (const char* name : kFixedTreadmillNormalisationOrder)
            EXPECT_FALSE(FirstStageOutOfRange(model, name, *FixedTreadmillTable(name))) << name << " " << model;
        EXPECT_FALSE(FirstStageOutOfRange(model, "PROG_sem_nome", programmed.treadmillTable)) << model;
    }
}

}  // namespace
}  // namespace zorv
