#include "archive/dbf/mdx_keys.h"

#include <functional>
#include <set>

#include "common/byte_record.h"

namespace zorv::dbf {

namespace {

// The MDX layout: 512-byte pages, nodes of one 1024-byte block, the file
// header and tag table in the first four pages.
constexpr std::size_t kPage = 512;
constexpr std::size_t kBlock = 1024;
constexpr std::uint32_t kFileHeaderPages = 4;

std::string Printable(const std::vector<std::uint8_t>& key, char type) {
    if (type != 'C') {
        std::string hex;
        static const char* digits = "0123456789ABCDEF";
        for (std::uint8_t b : key) hex += {digits[b >> 4], digits[b & 15]};
        return hex;
    }
    std::string s(key.begin(), key.end());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return "'" + s + "'";
}

}  // namespace

std::vector<StoredKey> ReadTagKeys(const std::string& mdxPath, const MdxTagInfo& tag) {
    const auto file = ReadIndexFile(mdxPath);
    if (static_cast<std::size_t>(tag.headerPage) * kPage + kPage > file.size())
        throw DbfError("index tag " + tag.name + ": header outside the file");
    const std::uint8_t* h = &file[static_cast<std::size_t>(tag.headerPage) * kPage];
    const int keyLength = ReadLE16(h + 12);
    const int perBlock = ReadLE16(h + 14);
    const int recLen = ReadLE16(h + 18);
    if (recLen < keyLength + 4 || perBlock < 2 ||
        8 + static_cast<std::size_t>(perBlock) * static_cast<std::size_t>(recLen) > kBlock)
        throw DbfError("damaged index tag " + tag.name);
    std::vector<StoredKey> out;
    std::set<std::uint32_t> seen;
    std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t page, int depth) {
        if (page < kFileHeaderPages || static_cast<std::size_t>(page) * kPage + kBlock > file.size())
            throw DbfError("index tag " + tag.name + ": page outside the file");
        if (!seen.insert(page).second || depth > 32) throw DbfError("index tag " + tag.name + ": loop in the tree");
        const std::uint8_t* b = &file[static_cast<std::size_t>(page) * kPage];
        const std::uint32_t n = ReadLE32(b);
        if (n > static_cast<std::uint32_t>(perBlock)) throw DbfError("index tag " + tag.name + ": bad node");
        auto entry = [&](std::uint32_t i) { return b + 8 + static_cast<std::size_t>(i) * recLen; };
        // An inner node has one more pointer than keys; a leaf's pointer
        // after its last key is 0.
        const bool inner = n < static_cast<std::uint32_t>(perBlock) && ReadLE32(entry(n)) != 0;
        if (inner) {
            for (std::uint32_t i = 0; i <= n; ++i) walk(ReadLE32(entry(i)), depth + 1);
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            out.push_back({ReadLE32(entry(i)), std::vector<std::uint8_t>(entry(i) + 4, entry(i) + 4 + keyLength)});
    };
    walk(tag.rootPage, 0);
    return out;
}

std::vector<std::string> CheckStoredKeys(const DbfTable& table, const std::string& mdxPath,
                                         const std::vector<TagDef>& tags) {
    std::vector<std::string> problems;
    MdxInfo info;
    try {
        info = ReadProductionIndex(mdxPath);
    } catch (const DbfError& e) {
        return {e.what()};
    }
    for (const TagDef& want : tags) {
        const MdxTagInfo* it = FindTag(info, want.name);
        const int field = table.FieldIndex(want.field);
        if (!it || field < 0) continue;  // reported by the structure check
        try {
            int wrong = 0;
            for (const StoredKey& k : ReadTagKeys(mdxPath, *it)) {
                if (k.recno < 1 || k.recno > table.RecordCount()) {
                    problems.push_back("tag " + want.name + ": key for row " + std::to_string(k.recno) +
                                       ", beyond the table's " + std::to_string(table.RecordCount()) + " rows");
                    if (++wrong == 5) break;
                    continue;
                }
                const auto built = IndexKey(table, k.recno, field);
                if (built != k.key) {
                    problems.push_back("tag " + want.name + ": row " + std::to_string(k.recno) + " stored key " +
                                       Printable(k.key, it->keyType) + ", the row's is " +
                                       Printable(built, it->keyType));
                    if (++wrong == 5) break;  // enough to show the index is stale
                }
            }
        } catch (const DbfError& e) {
            problems.push_back(e.what());
        }
    }
    return problems;
}

}  // namespace zorv::dbf
