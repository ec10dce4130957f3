// Feeds arbitrary bytes to the amplifier packet parser. The first byte
// chooses the exam state so beat intervals also go through the file names.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "link/packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zorv::LinkState link;
    static auto stores = std::make_unique<zorv::LinkStores>();
    static zorv::LiveExamStatus exam;
    static zorv::BeatIntervalLog beatLog;
    zorv::PacketParser parser(link, *stores, exam, beatLog, nullptr);
    if (size > 0) {
        exam.examKind = data[0] & 0x07;
        exam.phase = (data[0] >> 3) & 0x07;
        exam.stageIndex = data[0] >> 6;
    }
    const std::uint32_t before = stores->ring.framesWritten.load();
    parser.Parse(data, size);
    if (parser.State() < 0 || parser.State() > 8) std::abort();
    // A frame needs at least 34 bytes of this input (the parser starts afresh).
    if (stores->ring.framesWritten.load() - before > size / 34) std::abort();
    return 0;
}
