// Feeds arbitrary bytes to the WFDB reader: the input up to the first NUL is
// the header, the rest the signal file it may name ("f.dat").

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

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
    zorv::vamp::ReadWfdb(dir + "/r", record, &error);
    return 0;
}
