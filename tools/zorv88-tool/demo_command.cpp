#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "acquisition/leads.h"
#include "common/clock.h"
#include "link/link_protocol.h"
#include "port.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

class PortWriter final : public PacketWriter {
  public:
    explicit PortWriter(vamp::VirtualAmpPort& port) : port_(port) {}
    int Write(const std::uint8_t* d, std::uint32_t n, std::uint32_t* written) override {
        return port_.Write(d, n, written);
    }

  private:
    vamp::VirtualAmpPort& port_;
};

}  // namespace

// demo: the workstation's link talking to the virtual amplifier in this
// process, in real time (or --fast): program load, settings, acquisition,
// and once a second the heart rate, lead-off notice and ST of V5 as the
// exam window would show them.
int RunDemo(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    int seconds = 30;
    bool fast = false;
    std::string record, scriptName = "rest";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--fast") {
            fast = true;
        } else if (a == "--seconds" && hasValue) {
            char* end = nullptr;
            const long v = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || v < 1 || v > 86400) {
                std::fprintf(err, "zorv88-tool demo: --seconds wants 1..86400\n");
                return 2;
            }
            seconds = static_cast<int>(v);
        } else if (a == "--record" && hasValue) {
            record = args[++i];
        } else if (a == "--script" && hasValue) {
            scriptName = args[++i];
        } else {
            std::fprintf(err, "zorv88-tool demo: bad option '%s'\n", a.c_str());
            return 2;
        }
    }

    std::unique_ptr<vamp::SignalSource> source;
    if (!record.empty()) {
        std::string notes, error;
        source = vamp::MakeRecordSource(record, &notes, &error);
        if (!source) std::fprintf(err, "zorv88-tool demo: %s; using the synthetic heart\n", error.c_str());
    }
    if (!source) source = vamp::MakeSyntheticSource();
    vamp::PhysiologyScript script = vamp::PhysiologyScript::BuiltIn(scriptName);
    if (scriptName != "rest" && scriptName != "exercise" && scriptName != "faults") {
        std::ifstream in(scriptName);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !script.Parse(text.str(), &error)) {
            std::fprintf(err, "zorv88-tool demo: script %s: %s\n", scriptName.c_str(),
                         in ? error.c_str() : "cannot open");
            return 1;
        }
    }
    vamp::VirtualAmplifier amp(std::move(source), std::move(script));
    ManualClock manual;
    const Clock& clock = fast ? static_cast<const Clock&>(manual) : SystemClock::Instance();
    vamp::VirtualAmpPort port(amp, clock);
    PortWriter writer(port);

    auto link = std::make_unique<LinkState>();
    auto stores = std::make_unique<LinkStores>();
    LiveExamStatus exam;
    BeatIntervalLog beatLog;
    PacketParser parser(*link, *stores, exam, beatLog, nullptr);
    Sleeper& sleeper = fast ? static_cast<Sleeper&>(manual) : SystemClock::Instance();
    LinkProtocol protocol(*link, *stores, parser, sleeper);
    protocol.SetWriter(&writer);

    std::vector<std::uint8_t> buffer(16000);
    auto pump = [&] {
        std::uint32_t waiting = 0, got = 0;
        if (port.QueueStatus(&waiting) == 0 && waiting > 0 &&
            port.Read(buffer.data(), std::min<std::uint32_t>(waiting, 16000), &got) == 0)
            parser.Parse(buffer.data(), got);
    };
    auto wait = [&](int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (fast)
                manual.Advance(10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump();
        }
    };
    if (fast) manual.onSleep = [&](int) { pump(); };

    std::fprintf(out, "ZORV88 link demonstration on the virtual amplifier (%s)\n", amp.Source().Describe().c_str());
    port.Open();
    link->linkOpen = true;
    link->deviceType = 2;
    const std::uint8_t probe = 0;
    std::uint32_t written = 0;
    port.Write(&probe, 1, &written);
    wait(50);
    std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    image.insert(image.begin(), 0);
    port.Write(image.data(), static_cast<std::uint32_t>(image.size()), &written);
    wait(150);
    if (!link->programRunning) {
        std::fprintf(err, "zorv88-tool demo: the amplifier did not start its program\n");
        return 1;
    }
    protocol.SetIsoOffset(24);
    protocol.SetJOffset(24);
    for (int c = 0; c < 13; ++c) protocol.SetLeadGain(c, 1);
    protocol.MainsFilter(true);
    protocol.MuscleFilter(true);
    protocol.Zero(false);
    protocol.SetRateLead(2);
    protocol.StartAcquisition();
    std::fprintf(out, "program running; acquisition started (traces settle for 2.1 s)\n");

    std::int16_t values[13][3] = {};
    bool haveSt = false;
    for (int s = 1; s <= seconds; ++s) {
        wait(1000);
        if (s % 3 == 0 && protocol.RequestSummaries()) haveSt = protocol.FetchSummaryValues(values);
        const std::uint32_t n = stores->ring.framesWritten.load();
        std::array<bool, kLeadPositions> shown;
        shown.fill(true);
        const LeadOffView off = EvaluateLeadOff(static_cast<std::uint16_t>(protocol.CurrentStatusWord()), false, shown);
        char st[48] = "";
        if (haveSt) std::snprintf(st, sizeof st, "  ST V5 %+4.1f mm", values[11][0] * 0.1);
        std::fprintf(out, "t=%3ds frames=%6u heart rate %3d bpm%s%s\n", s, n, protocol.CurrentHeartRate(), st,
                     off.notice ? "  VERIFICAR ELETRODO" : "");
        std::fflush(out);
    }
    protocol.StopAcquisition();
    const ParserStats& stats = parser.Stats();
    std::fprintf(out, "parsed %llu frames, %llu beat intervals, %llu summaries, %llu bytes skipped\n",
                 static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.beatIntervals),
                 static_cast<unsigned long long>(stats.summaries), static_cast<unsigned long long>(stats.skippedBytes));
    return 0;
}

}  // namespace zorv::tool
