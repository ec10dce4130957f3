#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/byte_record.h"
#include "common/clock.h"
#include "link/link_core.h"
#include "link/packet_parser.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

class JsonPrinter final : public PacketObserver {
  public:
    JsonPrinter(std::FILE* out, const LinkStores& stores, bool frames) : out_(out), stores_(stores), frames_(frames) {}

    void OnPacket(PacketType type, const std::uint8_t* payload, std::size_t) override {
        const char* name = PacketTypeName(type);
        switch (type) {
            case PacketType::AwaitingProgram:
            case PacketType::ProgramRunning: std::fprintf(out_, "{\"type\": \"%s\"}\n", name); break;
            case PacketType::FullFrame:
            case PacketType::ShortFrame: {
                if (!frames_) break;
                const int channels = type == PacketType::FullFrame ? 17 : 14;
                const std::uint32_t index = stores_.ring.framesWritten.load() - 1;
                std::fprintf(out_, "{\"type\": \"%s\", \"index\": %u, \"status\": %u, \"channels\": [", name, index,
                             ReadLE16(payload + 2 * channels));
                for (int c = 0; c < channels; ++c)
                    std::fprintf(out_, "%s%d", c ? ", " : "", stores_.ring.samples[c][index % kRingFrames]);
                std::fputs("]}\n", out_);
                break;
            }
            case PacketType::BeatInterval: {
                const unsigned interval = stores_.lastBeatInterval.load();
                std::fprintf(out_, "{\"type\": \"%s\", \"interval\": %u, \"ms\": %u, \"heart_rate\": %u}\n", name,
                             interval, BeatIntervalLog::IntervalMs(static_cast<std::uint16_t>(interval)),
                             interval ? 18000u / interval : 0u);
                break;
            }
            case PacketType::AveragedComplex: {
                const int slot = std::min<int>(ReadLE16(payload), kSlotCount - 1);
                const std::int16_t* s = stores_.complexes.slot[slot];
                std::fprintf(out_, "{\"type\": \"%s\", \"lead_slot\": %u, \"slot\": %d, \"samples\": [", name,
                             ReadLE16(payload), slot);
                for (int i = 0; i < kComplexSamples; ++i) std::fprintf(out_, "%s%d", i ? ", " : "", s[i]);
                std::fprintf(out_, "], \"measurements\": [%d, %d, %d]}\n", s[240], s[241], s[242]);
                break;
            }
            case PacketType::ComplexSummary: {
                const int slot = std::min<int>(ReadLE16(payload), kSlotCount - 1);
                const SummaryStore::Slot& s = stores_.summaries.slot[slot];
                std::fprintf(out_, "{\"type\": \"%s\", \"lead_slot\": %u, \"slot\": %d, \"samples\": [", name,
                             ReadLE16(payload), slot);
                for (int i = 0; i < kSummarySamples; ++i) std::fprintf(out_, "%s%u", i ? ", " : "", s.samples[i]);
                std::fprintf(out_, "], \"st\": %d, \"st_slope\": %d, \"values\": [%d, %d, %d]}\n", s.values[0],
                             s.values[1], s.values[0], s.values[1], s.values[2]);
                break;
            }
        }
    }

  private:
    std::FILE* out_;
    const LinkStores& stores_;
    bool frames_;
};

}  // namespace

int RunParse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    bool frames = false;
    std::string input;
    for (const std::string& a : args) {
        if (a == "--frames") {
            frames = true;
        } else if (input.empty() && (a == "-" || a.rfind("--", 0) != 0)) {
            input = a;
        } else {
            std::fprintf(err, "zorv88-tool parse: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (input.empty()) {
        std::fprintf(err, "zorv88-tool parse: give a file name or - for standard input\n");
        return 2;
    }
    std::FILE* in = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
    if (!in) {
        std::fprintf(err, "zorv88-tool parse: cannot open '%s': %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }

    // No working set is given, so no beat files are written.
    auto core = std::make_unique<LinkCore>(SystemClock::Instance(), nullptr);
    JsonPrinter printer(out, core->stores, frames);
    core->parser.SetObserver(&printer);

    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        core->parser.Parse(buffer, n);
        core->parser.RunDeferredWork();
    }
    const bool readError = std::ferror(in);
    if (in != stdin) std::fclose(in);
    if (readError) {
        std::fprintf(err, "zorv88-tool parse: error reading '%s'\n", input.c_str());
        return 1;
    }

    core->link.linkOpen = true;
    core->link.programRunning = true;
    const ParserStats& st = core->parser.Stats();
    std::fprintf(out,
                 "{\"summary\": {\"frames\": %u, \"beat_intervals\": %llu, \"complexes\": %llu, \"summaries\": %llu, "
                 "\"awaiting_program\": %llu, \"program_running\": %llu, \"skipped_bytes\": %llu, "
                 "\"heart_rate\": %d}}\n",
                 core->stores.ring.framesWritten.load(), static_cast<unsigned long long>(st.beatIntervals),
                 static_cast<unsigned long long>(st.complexes), static_cast<unsigned long long>(st.summaries),
                 static_cast<unsigned long long>(st.awaitingProgram),
                 static_cast<unsigned long long>(st.programRunning), static_cast<unsigned long long>(st.skippedBytes),
                 core->protocol.CurrentHeartRate());
    return 0;
}

}  // namespace zorv::tool
