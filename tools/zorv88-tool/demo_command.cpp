#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "acquisition/leads.h"
#include "common/clock.h"
#include "link/inbound_packets.h"
#include "link/link_protocol.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// A plain synthetic heartbeat (P, QRS, T as Gaussian bumps) in amplifier
// units, scaled per channel; enough to show the protocol at work.
std::int16_t Beat(double t, double rr, int channel) {
    const double phase = std::fmod(t, rr);
    auto bump = [&](double centre, double width, double height) {
        const double x = (phase - centre) / width;
        return height * std::exp(-x * x);
    };
    const double mv = bump(0.10, 0.025, 0.15) - bump(0.185, 0.008, 0.1) + bump(0.2, 0.01, 1.2) -
                      bump(0.215, 0.008, 0.25) + bump(0.42, 0.05, 0.3);
    const double gain = 0.4 + 0.05 * (channel % 12);
    return static_cast<std::int16_t>(mv * gain * 707.7);  // 707.7 units per mV
}

}  // namespace

int RunDemo(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    int seconds = 10;
    int rate = 72;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            std::fprintf(err, "zorv88-tool demo: option %s needs a value\n", args[i].c_str());
            return 2;
        }
        char* end = nullptr;
        const long v = std::strtol(args[i + 1].c_str(), &end, 10);
        if (*end != 0) {
            std::fprintf(err, "zorv88-tool demo: %s wants a number\n", args[i].c_str());
            return 2;
        }
        if (args[i] == "--seconds" && v >= 1 && v <= 3600)
            seconds = static_cast<int>(v);
        else if (args[i] == "--rate" && v >= 30 && v <= 250)
            rate = static_cast<int>(v);
        else {
            std::fprintf(err, "zorv88-tool demo: bad option %s %s\n", args[i].c_str(), args[i + 1].c_str());
            return 2;
        }
    }

    auto link = std::make_unique<LinkState>();
    auto stores = std::make_unique<LinkStores>();
    LiveExamStatus exam;
    BeatIntervalLog beatLog;
    PacketParser parser(*link, *stores, exam, beatLog, nullptr);
    LinkProtocol protocol(*link, *stores, parser, SystemClock::Instance());
    link->linkOpen = true;

    std::vector<std::uint8_t> stream;
    AppendHeader(stream, PacketType::ProgramRunning);
    const int interval = 18000 / rate;
    const double rr = interval / 300.0;
    std::array<std::int16_t, 17> ch{};
    std::fprintf(out, "ZORV88 amplifier protocol demonstration: %d s at %d bpm, 300 frames/s\n", seconds, rate);
    for (int f = 0; f < seconds * 300; ++f) {
        const double t = f / 300.0;
        for (int c = 0; c < 17; ++c) ch[c] = Beat(t, rr, c);
        // The RA electrode comes loose for a second in the middle of the run.
        const std::uint16_t status = (f / 300 == seconds / 2) ? 0x0001 : 0x0000;
        AppendFullFrame(stream, ch, status);
        if (f % interval == interval - 1) AppendBeatInterval(stream, static_cast<std::uint16_t>(interval));
        if (f % 300 == 299) {
            parser.Parse(stream.data(), stream.size());
            stream.clear();
            const std::uint32_t n = stores->ring.framesWritten.load();
            std::int16_t d2 = 0;  // D2's peak over the last second
            for (std::uint32_t k = n - 300; k < n; ++k) d2 = std::max(d2, stores->ring.samples[2][k % kRingFrames]);
            std::array<bool, kLeadPositions> shown;
            shown.fill(true);
            const LeadOffView off =
                EvaluateLeadOff(static_cast<std::uint16_t>(protocol.CurrentStatusWord()), false, shown);
            std::fprintf(out, "t=%3ds frames=%6u heart_rate=%3d D2 peak=%5d (display %3d)%s\n", f / 300 + 1, n,
                         protocol.CurrentHeartRate(), d2, DisplayValue(d2, 18),
                         off.notice ? "  VERIFICAR ELETRODO" : (n <= kSettlingFrames ? "  (settling)" : ""));
        }
    }
    const ParserStats& st = parser.Stats();
    std::fprintf(out, "parsed %llu frames, %llu beat intervals, %llu bytes skipped\n",
                 static_cast<unsigned long long>(st.frames), static_cast<unsigned long long>(st.beatIntervals),
                 static_cast<unsigned long long>(st.skippedBytes));
    return 0;
}

}  // namespace zorv::tool
