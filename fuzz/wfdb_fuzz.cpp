// Feeds arbitrary bytes to the WFDB reader: the input up to the first NUL is
// the header, the rest the signal file it may name ("f.dat"). The reader
// parses the header and decodes the samples of every format it knows; each
// input must be read or refused, never crash.
//
// The record source built on a record (resampling, lead derivation, beat
// detection) stays out of this loop: it costs some milliseconds a record and
// only ever sees samples this reader has already decoded into floats.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "wfdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One scratch folder per process, removed when it ends; in memory
    // where there is a tmpfs: rewriting a file on a disk file system starts
    // its writeback on every input, which would cost more than the reader.
    static const struct Scratch {
        std::string path;
        Scratch() {
            const bool shm = ::access("/dev/shm", W_OK) == 0;
            std::string tmpl = std::string(shm ? "/dev/shm" : "/tmp") + "/zorv-wfdb-fuzz-XXXXXX";
            path = mkdtemp(tmpl.data());
        }
        ~Scratch() { std::filesystem::remove_all(path); }
    } scratch;
    const std::string& dir = scratch.path;
    const void* nul = std::memchr(data, 0, size);
    const std::size_t headerSize = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    std::ofstream(dir + "/r.hea", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(headerSize));
    const std::size_t rest = size - headerSize;
    std::ofstream(dir + "/f.dat", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + headerSize, static_cast<std::streamsize>(rest));
    zorv::vamp::WfdbRecord record;
    std::string error;
    if (!zorv::vamp::ReadWfdb(dir + "/r", record, &error)) return 0;
    // What the reader promises of a record it takes.
    if (record.samplesPerSignal <= 0 || record.millivolts.size() != record.signals.size()) std::abort();
    for (const auto& signal : record.millivolts)
        if (static_cast<long>(signal.size()) != record.samplesPerSignal) std::abort();
    return 0;
}
