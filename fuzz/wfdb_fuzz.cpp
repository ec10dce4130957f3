// Feeds arbitrary bytes to the WFDB reader: the input up to the first NUL is
// the header, the rest the signal file it may name ("f.dat"). A record the
// reader takes is then built into the amplifier's record source (resampling,
// lead derivation, beat detection) and played for a few seconds.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "sources.h"
#include "wfdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zorv-wfdb-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    const void* nul = std::memchr(data, 0, size);
    const std::size_t headerSize = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    std::ofstream(dir + "/r.hea", std::ios::binary).write(reinterpret_cast<const char*>(data), headerSize);
    const std::size_t rest = size - headerSize;
    std::ofstream(dir + "/f.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(data) + headerSize, static_cast<std::streamsize>(rest));
    zorv::vamp::WfdbRecord record;
    std::string error;
    if (!zorv::vamp::ReadWfdb(dir + "/r", record, &error)) return 0;
    std::string notes;
    auto source = zorv::vamp::MakeRecordSource(dir + "/r", &notes, &error);
    if (!source) return 0;
    const std::array<float, 12> st{};
    zorv::vamp::LeadSample s;
    for (int i = 0; i < 3 * 300; ++i) source->Next(i < 600 ? -1 : 0.35, st, s);
    return 0;
}
