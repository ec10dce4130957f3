// link-check: the amplifier start-up sequence run headless, then an exam's
// streaming: ReadFrames in a loop on an acquisition thread, the link
// supervisor every 1.3 s on this thread as the exam timer runs it. With
// --watch it prints the heart rate and ST once a second, and a line each
// time frames come again after an outage, with the wall-clock time they
// resumed at (to time a recovery against the moment the amplifier came
// back). Its last line is one JSON object other tools read.

#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/link_settings.h"
#include "acquisition/monitor_session.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/backends/amplifier_choice.h"
#include "link/connection.h"
#include "link/link_core.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// Shows operator messages on stderr and keeps the error-bar texts.
class ToolErrorDisplay final : public ErrorDisplay {
  public:
    void ShowErrorMessage(const QString& text) override {
        std::fprintf(stderr, "error bar: %s\n", text.toUtf8().constData());
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }
    void ShowMessage(const QString& caption, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(),
                     QString(text).replace('\n', ' ').toUtf8().constData());
    }
    Answer Ask(const QString& caption, const QString& text, QuestionButtons = QuestionButtons::YesNo) override {
        ShowMessage(caption, text);
        return Answer::No;
    }
    QStringList Errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

  private:
    mutable std::mutex mutex_;
    QStringList errors_;
};

QString DefaultProgramFile() {
    if (QFileInfo::exists(QStringLiteral("zorv88V2.bin"))) return QStringLiteral("zorv88V2.bin");
    // Beside the build: build/tools/zorv88-tool/zorv88-tool -> build/zorv88V2.bin
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        const QString candidate =
            QFileInfo(QString::fromLocal8Bit(exe)).absolutePath() + QStringLiteral("/../../zorv88V2.bin");
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return QStringLiteral("zorv88V2.bin");
}

}  // namespace

int RunLinkCheck(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string spec;
    double seconds = 10;
    VirtualAmplifierSettings virtualSettings;
    QString program;
    bool watch = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> const std::string* {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0) {
                static std::string v;
                v = a.substr(prefix.size());
                return &v;
            }
            if (a == name && i + 1 < args.size()) return &args[++i];
            return nullptr;
        };
        if (const std::string* v = value("--amplifier")) {
            spec = *v;
        } else if (const std::string* v = value("--seconds")) {
            char* end = nullptr;
            seconds = std::strtod(v->c_str(), &end);
            if (*end || seconds < 0 || seconds > 86400) {
                std::fprintf(err, "zorv88-tool link-check: --seconds wants 0..86400\n");
                return 2;
            }
        } else if (const std::string* v = value("--script")) {
            virtualSettings.script = *v;
        } else if (const std::string* v = value("--program")) {
            program = QString::fromStdString(*v);
        } else if (a == "--watch") {
            watch = true;
        } else {
            std::fprintf(err, "zorv88-tool link-check: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (program.isEmpty()) program = DefaultProgramFile();

    SystemClock& clock = SystemClock::Instance();
    AmplifierChoice choice = ChooseAmplifier(spec, clock, virtualSettings);
    if (!choice.converter) {
        std::fprintf(err, "zorv88-tool link-check: %s\n", choice.error.c_str());
        return 2;
    }
    std::fprintf(err, "amplifier: %s\n", choice.reason.c_str());

    auto core = std::make_unique<LinkCore>(clock, nullptr);
    LinkState* link = &core->link;
    LinkProtocol& protocol = core->protocol;
    PacketParser& parser = core->parser;
    ToolErrorDisplay errors;
    AmplifierConnection connection(*link, core->stores, parser, protocol, *choice.converter, errors, PortugueseTexts(),
                                   clock, clock);
    connection.SetProgramFile(program);
    LeadDisplayState leads;
    LinkSettings settings(protocol, leads, clock);
    connection.SetSettingsSender(&settings);

    connection.StartUp([&] { std::fprintf(err, "start-up: splash\n"); }, 0, 0);

    const auto start = std::chrono::steady_clock::now();
    const bool running = link->programRunning.load();
    if (seconds > 0 && running) {
        // The exam window's live link, headless: the same session object.
        MonitorSession session(MonitorContext{*link, core->stores, protocol, connection, settings, leads, errors,
                                              PortugueseTexts(), clock, clock, QString(), 0},
                               nullptr);
        session.Start();
        int tenths = 0;
        int resumptionsSeen = 0;
        auto next = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            session.Tick();
            const LinkCounters& c = connection.Counters();
            if (const int resumed = c.resumptions.load(std::memory_order_acquire); resumed != resumptionsSeen) {
                resumptionsSeen = resumed;
                if (watch) {
                    // Clock time of the resumption -> wall-clock time.
                    const std::int64_t ago = clock.NowMs() - c.lastResumedMs.load(std::memory_order_relaxed);
                    const double at = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - ago) / 1000.0;
                    std::fprintf(out, "frames resumed at %.3f after %lld ms without frames\n", at,
                                 static_cast<long long>(c.lastOutageMs.load(std::memory_order_relaxed)));
                    std::fflush(out);
                }
            }
            if (watch && ++tenths % 10 == 0) {
                char st[48] = "";
                if (session.HaveBeatValues())
                    std::snprintf(st, sizeof st, "  ST V5 %+4.1f mm", session.BeatValues()[11][0] * 0.1);
                std::fprintf(out, "t=%4ds frames=%7llu heart rate %3d bpm%s%s\n", tenths / 10,
                             static_cast<unsigned long long>(connection.Counters().framesDelivered.load()),
                             session.HeartRateShown(), st, session.LeadOff().notice ? "  VERIFICAR ELETRODO" : "");
                std::fflush(out);
            }
        }
        session.Stop();
    } else if (seconds > 0) {
        errors.ShowErrorMessage(PortugueseTexts().Text(35));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string list;
    for (const QString& e : errors.Errors()) list += (list.empty() ? "" : ", ") + JsonString(e);
    const LinkCounters& c = connection.Counters();
    std::fprintf(out,
                 "{\"link\": {\"device_type\": %d, \"link_open\": %s, \"program_running\": %s, \"frames\": %llu, "
                 "\"seconds\": %.1f, \"beat_intervals\": %llu, \"errors_reported\": [%s], \"recoveries\": %d, "
                 "\"reloads\": %d, \"gap_frames\": %llu, \"overrun_frames\": %llu, \"silences\": %d, "
                 "\"programs_lost\": %d, \"resumptions\": %d}}\n",
                 link->deviceType.load(), link->linkOpen.load() ? "true" : "false",
                 link->programRunning.load() ? "true" : "false",
                 static_cast<unsigned long long>(c.framesDelivered.load()), elapsed,
                 static_cast<unsigned long long>(parser.Stats().beatIntervals), list.c_str(), c.recoveries.load(),
                 c.reloads.load(), static_cast<unsigned long long>(c.gapFrames.load()),
                 static_cast<unsigned long long>(c.framesOverrun.load()), c.silences.load(), c.programsLost.load(),
                 c.resumptions.load());
    // No amplifier, or no program running in it: the check failed.
    return running ? 0 : 1;
}

}  // namespace zorv::tool
