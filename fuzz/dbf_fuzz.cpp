// Feeds arbitrary bytes to the dBase reader as a table file, then to the
// index reader as its production index: every input must be either read or
// refused with DbfError, never crash. The first half is the table, the rest
// the index.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/dbf/dbf_table.h"
#include "archive/dbf/mdx_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One scratch folder per process, removed when it ends; in memory
    // where there is a tmpfs: rewriting a file on a disk file system starts
    // its writeback on every input, which would cost more than the reader.
    static const struct Scratch {
        std::string path;
        Scratch() {
            const bool shm = ::access("/dev/shm", W_OK) == 0;
            std::string tmpl = std::string(shm ? "/dev/shm" : "/tmp") + "/zorv-dbf-fuzz-XXXXXX";
            path = mkdtemp(tmpl.data());
        }
        ~Scratch() { std::filesystem::remove_all(path); }
    } scratch;
    const std::string& dir = scratch.path;
    const std::size_t half = size / 2;
    std::ofstream(dir + "/t.dbf", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(half));
    std::ofstream(dir + "/t.mdx", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + half, static_cast<std::streamsize>(size - half));
    try {
        auto t = zorv::dbf::DbfTable::Open(dir + "/t.dbf");
        for (std::uint32_t r = 1; r <= t.RecordCount() && r < 50; ++r)
            for (int f = 0; f < static_cast<int>(t.Fields().size()); ++f) {
                t.Text(r, f);
                t.Integer(r, f);
                t.DateValue(r, f);
            }
        std::vector<zorv::dbf::TagDef> tags;
        for (const auto& f : t.Fields()) tags.push_back({"T" + f.name.substr(0, 8), f.name});
        zorv::dbf::CheckProductionIndex(t, dir + "/t.mdx", tags);
    } catch (const zorv::dbf::DbfError&) {
    }
    try {
        const auto info = zorv::dbf::ReadProductionIndex(dir + "/t.mdx");
        for (const auto& tag : info.tags) zorv::dbf::WalkTag(dir + "/t.mdx", tag);
    } catch (const zorv::dbf::DbfError&) {
    }
    return 0;
}
