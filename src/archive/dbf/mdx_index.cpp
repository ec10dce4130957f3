/*
 * Builds, checks, searches and updates a table's production index (.mdx), where each tag is a
 * B-tree of 1024-byte blocks: leaves hold (key, record number) pairs, and inner nodes hold the
 * highest key of each child. WriteProductionIndex lays out the whole file in memory from the rows
 * and swaps it in by rename. ReadProductionIndex and the two checks compare a file with the table.
 * In-place changes go through MdxUpdater's block cache, Insert and Remove, then Commit; a shape
 * they do not handle throws NotHandledHere before any byte is written, and the caller gets false
 * or nullopt. A mark written by MarkIndexUpdating stays in the header until Commit clears it.
 */
#include "archive/dbf/mdx_index.h"

#include "archive/dbf/mdx_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>

#include "common/byte_record.h"

namespace zorv::dbf {

namespace {

// Sizes are in bytes. Page numbers count 512-byte pages, and every block (tag header or tree node)
// takes two consecutive pages starting at an even page.
constexpr int kPage = 512;
constexpr int kBlock = 1024;  // two pages
constexpr int kPagesPerBlock = 2;
constexpr int kFileHeaderPages = 4;  // 2048 bytes: file header and tag table
constexpr int kNumericKeyLength = 12;
// Bytes 48.. of the file header are unused by dBase ("garbage"); an update
// in progress leaves this mark there.
constexpr int kUpdateMarkOffset = 48;
// The reader compares all four bytes, but MdxUpdater::UpdateMarked treats any non-zero word at
// this offset as a mark.
constexpr std::uint8_t kUpdateMark[4] = {'Z', 'U', 'P', 'D'};

// Decides both the key form (packed number or raw bytes) and the tag's key type, 'N' or 'C'.
bool IsNumeric(const FieldDef& f) { return f.type == 'N' || f.type == 'I' || f.type == 'F'; }

// dBase's index form of a number: byte 0 = 0x34 + digits before the point,
// byte 1 = sign (0x80) and the count of significant digits, then the digits
// packed two per byte. Only whole numbers occur in our tables.
std::vector<std::uint8_t> NumericKey(std::int64_t value) {
    std::vector<std::uint8_t> key(kNumericKeyLength, 0);
    // Zero has no significant digit, so it gets exponent 0x34 and no digit bytes; byte 1 = 0x01 is
    // what the formula below gives for n = 0.
    if (value == 0) {
        key[0] = 0x34;
        key[1] = 0x01;
        return key;
    }
    const bool negative = value < 0;
    // Worked example: 120 gives digits "120" and before = 3; trailing zeros are dropped to "12",
    // so n = 2. That makes byte 0 = 0x37, byte 1 = ((2+1)/2)*8+1 = 9 and byte 2 = 0x12, with the
    // rest zero.
    std::string digits = std::to_string(negative ? -value : value);
    const int before = static_cast<int>(digits.size());
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    // Twenty digits fill bytes 2 to 11 of the 12-byte key.
    const int n = std::min<int>(static_cast<int>(digits.size()), 20);
    key[0] = static_cast<std::uint8_t>(0x34 + before);
    // Byte 1 is the number of digit bytes times 8, plus 1, with 0x80 added for a negative value.
    key[1] = static_cast<std::uint8_t>(((n + 1) / 2) * 8 + 1) | (negative ? 0x80 : 0);
    for (int i = 0; i < n; i += 2) {
        int hi = digits[static_cast<std::size_t>(i)] - '0';
        // An odd digit count leaves the low nibble of the last digit byte zero.
        int lo = i + 1 < n ? digits[static_cast<std::size_t>(i) + 1] - '0' : 0;
        key[static_cast<std::size_t>(2 + i / 2)] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return key;
}

struct Entry {
    std::vector<std::uint8_t> key;
    std::uint32_t ref;  // record number in leaves, page number in inner nodes
};

struct TagLayout {
    int keyLength;
    int keyRecordLength;  // 4-byte reference + key, rounded up to 4
    int keysPerBlock;
};

// Example: a C(10) field gives keyRecordLength (10+4+3)&~3 = 16 and (1024-8)/16 = 63 keys per
// block; a numeric field's 12-byte key also gives 16 and 63. The 8 bytes held back come before the
// first entry, with the key count in the first four.
TagLayout LayoutFor(const FieldDef& f) {
    TagLayout l{};
    l.keyLength = IsNumeric(f) ? kNumericKeyLength : f.length;
    l.keyRecordLength = (l.keyLength + 4 + 3) & ~3;
    l.keysPerBlock = (kBlock - 8) / l.keyRecordLength;
    return l;
}

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

namespace {
// A numeric field with no value indexes as 0, the same value IndexOrder sorts it by, so a built
// tree and the expected order agree.
std::vector<std::uint8_t> KeyOfRow(const FieldDef& f, const std::uint8_t* row) {
    const std::uint8_t* p = row + f.offset;
    if (IsNumeric(f)) return NumericKey(DbfTable::DecodeInteger(f, p).value_or(0));
    return std::vector<std::uint8_t>(p, p + f.length);
}
}  // namespace

// Throws DbfError through Row when recno is outside 1..RecordCount, and std::out_of_range from
// at() for a bad field index.
std::vector<std::uint8_t> IndexKey(const DbfTable& table, std::uint32_t recno, int field) {
    return KeyOfRow(table.Fields().at(static_cast<std::size_t>(field)), table.Row(recno));
}

// Returns record numbers 1..RecordCount in key order, deleted rows included. stable_sort keeps
// equal keys in ascending record order, the same order Insert gives them.
std::vector<std::uint32_t> IndexOrder(const DbfTable& table, int field) {
    const auto& f = table.Fields().at(static_cast<std::size_t>(field));
    std::vector<std::uint32_t> order(table.RecordCount());
    std::iota(order.begin(), order.end(), 1u);
    if (IsNumeric(f)) {
        // Values are indexed by record number with slot 0 unused, so each row is decoded once
        // rather than in every comparison.
        std::vector<std::int64_t> v(order.size() + 1);
        for (auto r : order) v[r] = DbfTable::DecodeInteger(f, table.Row(r) + f.offset).value_or(0);
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return v[a] < v[b]; });
    } else {
        // Character fields sort by raw bytes, as their leaf keys are the raw field bytes.
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
            return std::memcmp(table.Row(a) + f.offset, table.Row(b) + f.offset, static_cast<std::size_t>(f.length)) <
                   0;
        });
    }
    return order;
}

// Builds the whole file in a byte vector: 4 header pages, then per tag a header block, its leaves
// and each inner level upwards, so each tag's blocks are contiguous. A missing field, an over-long
// tag name or too many tags throws DbfError before anything is written.
void WriteProductionIndex(const DbfTable& table, const std::string& mdxPath, const std::vector<TagDef>& tags) {
    const bool dbase7 = table.Level() == 7;
    const int tagSize = dbase7 ? 48 : 32;
    // The tag table starts at byte 544 for 32-byte entries and at 560 for level 7's 48-byte
    // entries. Example: level 7 with 3 tags needs 560 + 3*48 = 704 bytes, inside the 2048.
    const int tagTable = 544 + tagSize - 32;  // first entry
    const std::size_t nameLength = dbase7 ? 32 : 10;
    if (tagTable + static_cast<int>(tags.size()) * tagSize > kFileHeaderPages * kPage)
        throw DbfError("too many index tags");

    std::vector<std::uint8_t> file(static_cast<std::size_t>(kFileHeaderPages) * kPage, 0);
    // Appends one zeroed 1024-byte block and returns the number of its first page; the file starts
    // with 4 pages, so blocks get pages 4, 6, 8 and so on.
    auto newBlock = [&file]() {
        const auto page = static_cast<std::uint32_t>(file.size() / kPage);
        file.resize(file.size() + kBlock, 0);
        return page;
    };
    const QDate today = QDate::currentDate();

    for (std::size_t t = 0; t < tags.size(); ++t) {
        const TagDef& tag = tags[t];
        const int field = table.FieldIndex(tag.field);
        if (field < 0) throw DbfError("index tag " + tag.name + ": no field " + tag.field);
        if (tag.name.size() > nameLength) throw DbfError("index tag name too long for the table level: " + tag.name);
        const FieldDef& f = table.Fields()[static_cast<std::size_t>(field)];
        const TagLayout lay = LayoutFor(f);
        // The tag's header block is taken before any node, so tagPages below counts it together
        // with every node of this tag.
        const std::uint32_t headerPage = newBlock();

        // Leaves, full except the last.
        const std::vector<std::uint32_t> order = IndexOrder(table, field);
        std::vector<Entry> level;  // (highest key, page) of the nodes of the level just written
        // Writes entries [from, to) into a new block; an inner node stores one key fewer than its
        // entries, and the last pointer's key bytes stay zero.
        auto writeNode = [&](const std::vector<Entry>& entries, std::size_t from, std::size_t to, bool inner) {
            const std::uint32_t page = newBlock();
            std::uint8_t* b = &file[static_cast<std::size_t>(page) * kPage];
            const std::size_t keys = inner ? to - from - 1 : to - from;
            WriteLE32(b, static_cast<std::uint32_t>(keys));
            for (std::size_t i = from; i < to; ++i) {
                std::uint8_t* e = b + 8 + (i - from) * static_cast<std::size_t>(lay.keyRecordLength);
                WriteLE32(e, entries[i].ref);
                // The last entry of an inner node is a pointer without key.
                if (!inner || i + 1 < to) std::memcpy(e + 4, entries[i].key.data(), entries[i].key.size());
            }
            return page;
        };
        {
            std::vector<Entry> leafEntries;
            leafEntries.reserve(order.size());
            for (auto r : order) leafEntries.push_back({IndexKey(table, r, field), r});
            const std::size_t per = static_cast<std::size_t>(lay.keysPerBlock);
            // An empty table still gets one empty leaf, so the tag has a root page.
            if (leafEntries.empty()) {
                level.push_back({{}, writeNode(leafEntries, 0, 0, false)});
            }
            // Leaves are filled to keysPerBlock in key order. With 63 per block, 130 rows give
            // leaves of 63, 63 and 4, each passed up with its highest key.
            for (std::size_t i = 0; i < leafEntries.size(); i += per) {
                const std::size_t to = std::min(leafEntries.size(), i + per);
                level.push_back({leafEntries[to - 1].key, writeNode(leafEntries, i, to, false)});
            }
        }
        // Inner levels: each entry carries the highest key of its child;
        // at most keysPerBlock - 1 keys plus the closing pointer per node.
        while (level.size() > 1) {
            std::vector<Entry> upper;
            const std::size_t per = static_cast<std::size_t>(lay.keysPerBlock);
            // Example: 64 leaves with 63 per node give groups = 2 and sizes 32 and 32 rather than
            // 63 and 1; 127 children give three nodes of 43, 42 and 42.
            const std::size_t groups = (level.size() + per - 1) / per;
            std::size_t from = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                // Spread the children evenly so that no node is left with one.
                const std::size_t size = level.size() / groups + (g < level.size() % groups ? 1 : 0);
                const std::size_t to = from + size;
                upper.push_back({level[to - 1].key, writeNode(level, from, to, true)});
                from = to;
            }
            level = std::move(upper);
        }
        // The loop ends with one node, the root: the single leaf for a small table, else the top
        // inner node.
        const std::uint32_t root = level.front().ref;
        const std::uint32_t tagPages = static_cast<std::uint32_t>(file.size() / kPage) - headerPage;

        // Tag header block.
        std::uint8_t* h = &file[static_cast<std::size_t>(headerPage) * kPage];
        // The tag header holds the root page and page count, then the layout that MdxUpdater::Tag
        // reads back and checks: key type at 9, key length at 12, keys per block at 14 and key
        // record length at 18.
        WriteLE32(h + 0, root);
        WriteLE32(h + 4, tagPages);
        h[8] = IsNumeric(f) ? 0x00 : 0x10;
        h[9] = IsNumeric(f) ? 'N' : 'C';
        WriteLE16(h + 12, static_cast<std::uint16_t>(lay.keyLength));
        WriteLE16(h + 14, static_cast<std::uint16_t>(lay.keysPerBlock));
        WriteLE16(h + 16, static_cast<std::uint16_t>(0));
        WriteLE16(h + 18, static_cast<std::uint16_t>(lay.keyRecordLength));
        WriteLE16(h + 20, static_cast<std::uint16_t>(2));
        // The key expression is the upper-cased field name; CheckProductionIndex compares it
        // case-insensitively with the tag's field.
        const std::string expr = Upper(f.name);
        std::memcpy(h + 24, expr.data(), std::min<std::size_t>(expr.size(), 219));
        h[246] = 1;  // key expression present

        // Tag table entry.
        std::uint8_t* e = &file[static_cast<std::size_t>(tagTable) + t * static_cast<std::size_t>(tagSize)];
        WriteLE32(e, headerPage);
        const std::string name = Upper(tag.name);
        // The name is at most nameLength bytes (checked above), which leaves a zero byte before
        // the key format at 4 + nameLength + 1.
        std::memcpy(e + 4, name.data(), name.size());
        const std::size_t after = 4 + nameLength + 1;  // key format follows the name
        e[after] = 0x10;                               // tag on a data field
        e[after + 4] = 0x02;
        e[after + 5] = static_cast<std::uint8_t>(h[9]);
    }

    // File header.
    std::uint8_t* fh = file.data();
    // Version byte 3 marks the level-7 layout and 2 the older one. ReadProductionIndex accepts
    // only these two, and both checks compare the version with the table level.
    fh[0] = dbase7 ? 3 : 2;
    fh[1] = static_cast<std::uint8_t>(today.year() - 1900);
    fh[2] = static_cast<std::uint8_t>(today.month());
    fh[3] = static_cast<std::uint8_t>(today.day());
    // The stored name is the table file's base name without extension, upper-cased and cut to 15
    // bytes; "/data/exam.dbf" gives "EXAM".
    std::string stem = table.Path();
    if (auto slash = stem.find_last_of('/'); slash != std::string::npos) stem = stem.substr(slash + 1);
    if (auto dot = stem.find_last_of('.'); dot != std::string::npos) stem.resize(dot);
    stem = Upper(stem).substr(0, 15);
    std::memcpy(fh + 4, stem.data(), stem.size());
    WriteLE16(fh + 20, static_cast<std::uint16_t>(kPagesPerBlock));
    WriteLE16(fh + 22, static_cast<std::uint16_t>(kBlock));
    fh[24] = 1;   // production index
    fh[25] = 48;  // tag slots
    fh[26] = static_cast<std::uint8_t>(tagSize);
    WriteLE16(fh + 28, static_cast<std::uint16_t>(tags.size()));
    fh[31] = table.LanguageId();
    // The page count at 32 covers every block written; LoadHeader later refuses a count beyond the
    // file size.
    WriteLE32(fh + 32, static_cast<std::uint32_t>(file.size() / kPage));
    // Bytes 44-46 are the last-update date, which Commit rewrites; a fresh file carries the
    // creation date there too.
    fh[44] = fh[1], fh[45] = fh[2], fh[46] = fh[3];
    fh[529] = 1;

    // The file is written beside the target under a name carrying the process id, then renamed, so
    // a reader opening mdxPath sees the old file or the whole new one. The fresh file also carries
    // no update mark.
    const std::string tmp = mdxPath + ".new" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        out.flush();
        // The stream's state after flush tells whether every byte was written; a partial file is
        // removed before throwing.
        if (!out) {
            ::unlink(tmp.c_str());
            throw DbfError("cannot write index " + tmp);
        }
    }
    if (::rename(tmp.c_str(), mdxPath.c_str()) < 0) {
        ::unlink(tmp.c_str());
        throw DbfError("cannot write index " + mdxPath + ": " + std::strerror(errno));
    }
}

std::vector<std::uint8_t> ReadIndexFile(const std::string& path) {
    // Opening at the end lets tellg give the size, and the whole file is then read into memory.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw DbfError("cannot open index " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw DbfError("cannot read index " + path);
    return bytes;
}

// Validates the file header and tag table so that every offset read below lies inside the file;
// any damage throws DbfError naming the file. Of the tree, only each tag's header block is read
// here.
MdxInfo ReadProductionIndex(const std::string& mdxPath) {
    const auto file = ReadIndexFile(mdxPath);
    if (file.size() < kFileHeaderPages * kPage) throw DbfError("index file too short: " + mdxPath);
    MdxInfo info;
    info.version = file[0];
    if (info.version != 2 && info.version != 3) throw DbfError("not a production index file: " + mdxPath);
    const int tagSize = file[26];
    if (tagSize < 32 || tagSize > 64) throw DbfError("damaged index file (tag size): " + mdxPath);
    const int tagTable = 544 + tagSize - 32;
    const int used = ReadLE16(&file[28]);
    if (tagTable + used * tagSize > kFileHeaderPages * kPage)
        throw DbfError("damaged index file (tag count): " + mdxPath);
    info.language = file[31];
    info.pages = ReadLE32(&file[32]);
    info.updateInterrupted = std::memcmp(&file[kUpdateMarkOffset], kUpdateMark, sizeof kUpdateMark) == 0;
    // Name slots of 33 and 11 bytes leave room for a terminating zero after the 32- and 10-byte
    // names that WriteProductionIndex permits; strnlen is also bounded by the entry size.
    const std::size_t nameLength = info.version == 3 ? 33 : 11;
    const std::size_t pages = file.size() / kPage;
    for (int t = 0; t < used; ++t) {
        const std::uint8_t* e = &file[static_cast<std::size_t>(tagTable + t * tagSize)];
        MdxTagInfo tag;
        tag.headerPage = ReadLE32(e);
        const char* name = reinterpret_cast<const char*>(e + 4);
        tag.name.assign(name, strnlen(name, std::min<std::size_t>(nameLength, static_cast<std::size_t>(tagSize - 4))));
        // In 64 bits: a page number near 2^32 must not wrap past the check.
        if (tag.headerPage < kFileHeaderPages || std::uint64_t{tag.headerPage} + 1 >= pages)
            throw DbfError("damaged index file (tag " + tag.name + " header outside the file): " + mdxPath);
        // headerPage + 1 < pages guarantees both pages of the header block, so every header field
        // read below (up to byte 244) lies inside the file.
        const std::uint8_t* h = &file[static_cast<std::size_t>(tag.headerPage) * kPage];
        tag.rootPage = ReadLE32(h);
        tag.keyType = static_cast<char>(h[9]);
        tag.keyLength = ReadLE16(h + 12);
        const char* expr = reinterpret_cast<const char*>(h + 24);
        tag.expression.assign(expr, strnlen(expr, 220));
        info.tags.push_back(std::move(tag));
    }
    return info;
}

// Returns record numbers in the order the tag stores them. Only character keys are checked for
// order, because a byte comparison of numeric keys would misplace negatives, whose sign sits in
// byte 1 after the exponent.
std::vector<std::uint32_t> WalkTag(const std::string& mdxPath, const MdxTagInfo& tag) {
    const std::vector<StoredKey> keys = ReadTagKeys(mdxPath, tag);
    std::vector<std::uint32_t> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (tag.keyType == 'C' && i > 0 && keys[i].key < keys[i - 1].key)
            throw DbfError("index tag " + tag.name + ": keys out of order");
        out.push_back(keys[i].recno);
    }
    return out;
}

// Matches the tag name case-insensitively; the pointer is into info.tags and is valid only while
// info lives.
const MdxTagInfo* FindTag(const MdxInfo& info, const std::string& name) {
    auto it = std::find_if(info.tags.begin(), info.tags.end(),
                           [&](const MdxTagInfo& t) { return Upper(t.name) == Upper(name); });
    return it == info.tags.end() ? nullptr : &*it;
}

// A cheap check: header, level, update mark and tag names, then a walk of the first tag alone,
// counting its keys against the row count, and only when nothing else was found. An empty result
// means no problem was found.
std::vector<std::string> QuickCheckProductionIndex(const DbfTable& table, const std::string& mdxPath,
                                                   const std::vector<TagDef>& tags, std::string* unreadable) {
    std::vector<std::string> problems;
    try {
        const MdxInfo info = ReadProductionIndex(mdxPath);
        if ((table.Level() == 7) != (info.version == 3))
            problems.push_back("index layout does not match the table level");
        if (info.updateInterrupted) problems.push_back("an update of the index was cut short");
        for (const auto& tag : tags)
            if (!FindTag(info, tag.name)) problems.push_back("tag " + tag.name + " missing");
        if (problems.empty() && !info.tags.empty() && WalkTag(mdxPath, info.tags.front()).size() != table.RecordCount())
            problems.push_back("tag " + info.tags.front().name + " does not hold one key per row");
    } catch (const DbfError& e) {
        problems.push_back(e.what());
        // The message also goes to *unreadable, but only when the file exists, so a missing index
        // is reported as a problem without being called unreadable.
        struct stat st {};
        if (unreadable && ::stat(mdxPath.c_str(), &st) == 0) *unreadable = e.what();
    }
    return problems;
}

// A full check: for each expected tag, its expression, then a walk compared with IndexOrder of the
// rows. Problems in one tag do not stop the others; only an unreadable file header ends the check,
// with its single message.
std::vector<std::string> CheckProductionIndex(const DbfTable& table, const std::string& mdxPath,
                                              const std::vector<TagDef>& tags) {
    std::vector<std::string> problems;
    MdxInfo info;
    try {
        info = ReadProductionIndex(mdxPath);
    } catch (const DbfError& e) {
        return {e.what()};
    }
    if ((table.Level() == 7) != (info.version == 3)) problems.push_back("index layout does not match the table level");
    if (info.updateInterrupted) problems.push_back("an update of the index was cut short");
    for (const auto& tag : tags) {
        const MdxTagInfo* it = FindTag(info, tag.name);
        if (!it) {
            problems.push_back("tag " + tag.name + " missing");
            continue;
        }
        if (Upper(it->expression) != Upper(tag.field))
            problems.push_back("tag " + tag.name + " is on " + it->expression + ", expected " + tag.field);
        try {
            const int field = table.FieldIndex(tag.field);
            if (field < 0) {
                problems.push_back("tag " + tag.name + ": table has no field " + tag.field);
                continue;
            }
            const auto walked = WalkTag(mdxPath, *it);
            const auto expected = IndexOrder(table, field);
            if (walked.size() != expected.size())
                problems.push_back("tag " + tag.name + " holds " + std::to_string(walked.size()) + " keys for " +
                                   std::to_string(expected.size()) + " rows");
            else if (walked != expected) {
                // Equal keys may stand in any record order; compare keys.
                for (std::size_t i = 0; i < walked.size(); ++i) {
                    // Example: stored A(3) A(1) B(2) against expected A(1) A(3) B(2) differ as
                    // record lists but match key by key, so nothing is reported. A record number
                    // past the row count is reported here rather than thrown by Row.
                    if (walked[i] > table.RecordCount() ||
                        IndexKey(table, walked[i], field) != IndexKey(table, expected[i], field)) {
                        problems.push_back("tag " + tag.name + " is out of step with the rows at key " +
                                           std::to_string(i + 1));
                        break;
                    }
                }
            }
        } catch (const DbfError& e) {
            problems.push_back(e.what());
        }
    }
    return problems;
}

// ---- in-place updates ------------------------------------------------------------

namespace {

// The value of a numeric key, for ordering: digits d1 d2 ... (two per byte
// from byte 2) read as 0.d1d2... x 10^(byte 0 - 0x34), byte 1's top bit the sign.
long double NumericKeyValue(const std::uint8_t* k) {
    // Worked example: 0x37 0x09 0x12 gives exponent 3, so the first digit counts 100, and 1*100 +
    // 2*10 = 120, matching NumericKey. Exponent 0 (the key of zero) starts the scale at 0.1 over
    // all-zero digits.
    const int exponent = static_cast<int>(k[0]) - 0x34;
    long double value = 0, scale = 1;
    for (int i = 0; i < exponent - 1; ++i) scale *= 10;
    for (int i = exponent - 1; i < 0; ++i) scale /= 10;
    // All 20 nibbles are read; the zero padding NumericKey leaves adds nothing.
    for (int i = 0; i < 2 * (kNumericKeyLength - 2); ++i) {
        const std::uint8_t b = k[2 + i / 2];
        value += static_cast<long double>(i % 2 == 0 ? b >> 4 : b & 0x0F) * scale;
        scale /= 10;
    }
    return (k[1] & 0x80) ? -value : value;
}

// Thrown inside the updater when the file is not of the shape it handles;
// nothing has been written then.
struct NotHandledHere {};

// One tag as the updater sees it, with the layout read from its header block rather than
// recomputed, so nodes are read and written with the file's own record length and keys per block.
// rootChanged makes Commit write the new root into the header block.
struct TagTree {
    std::uint32_t headerPage = 0;
    std::uint32_t root = 0;
    bool rootChanged = false;
    bool numeric = false;
    int keyLength = 0;
    int recordLength = 0;
    int perBlock = 0;
};

struct Node {
    bool inner = false;
    std::vector<Entry> entries;  // inner: one more pointer than keys, the last without key
};

// Reads and changes one index file through a cache of whole blocks. Read and Write work on cached
// copies, NewBlock appends zeroed blocks after the end, and nothing reaches the disk until Commit.
// LoadHeader must run before Tag, UpdateMarked or NewBlock, which rely on header_ and pages_.
class MdxUpdater {
  public:
    explicit MdxUpdater(const std::string& path) : path_(path) {
        // A failed open throws DbfError rather than NotHandledHere, so it reaches the callers of
        // FindInTag and UpdateProductionIndex.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw DbfError("cannot open index " + path + ": " + std::strerror(errno));
    }
    ~MdxUpdater() { ::close(fd_); }
    MdxUpdater(const MdxUpdater&) = delete;
    MdxUpdater& operator=(const MdxUpdater&) = delete;

    // The mark of an update still there: the trees may be half written.
    bool UpdateMarked() const {
        // Answers false before LoadHeader, since header_ is empty until then.
        return header_.size() >= kUpdateMarkOffset + 4u && ReadLE32(&header_[kUpdateMarkOffset]) != 0;
    }

    void LoadHeader() {
        header_.assign(static_cast<std::size_t>(kFileHeaderPages) * kPage, 0);
        // A file shorter than its 2048-byte header counts as a shape not handled, not as an I/O
        // error.
        if (!ReadAt(header_.data(), header_.size(), 0)) throw NotHandledHere{};
        if ((header_[0] != 2 && header_[0] != 3) || ReadLE16(&header_[20]) != kPagesPerBlock ||
            ReadLE16(&header_[22]) != kBlock)
            throw NotHandledHere{};
        struct stat st {};
        if (::fstat(fd_, &st) < 0) throw DbfError("cannot read index " + path_ + ": " + std::strerror(errno));
        // New blocks go after the last page the header counts. A count
        // beyond the file's own size is damage: following it would place
        // blocks far out (a file of terabytes), or past 2^32 pages.
        const std::uint64_t filePages =
            (static_cast<std::uint64_t>(st.st_size) + kBlock - 1) / kBlock * kPagesPerBlock;
        const std::uint64_t counted =
            (std::uint64_t{ReadLE32(&header_[32])} + kPagesPerBlock - 1) / kPagesPerBlock * kPagesPerBlock;
        if (counted > filePages || filePages > 0xFFFF0000u) throw NotHandledHere{};
        // pages_ comes from the file's size rounded up to whole blocks: a 6144-byte file gives 12
        // pages. A header counting 11 or 12 passes (both round to 12), while 13 (rounded to 14) is
        // refused.
        pages_ = static_cast<std::uint32_t>(filePages);
    }

    // Finds the tag by case-insensitive name and checks its header against the field: key type N
    // or C, the key length LayoutFor gives, at least 3 records per block, and all of them inside
    // 1024 bytes. Anything else, or no such tag, throws NotHandledHere.
    TagTree Tag(const std::string& name, const FieldDef& f) {
        const int tagSize = header_[26];
        const int used = ReadLE16(&header_[28]);
        if (tagSize < 32 || tagSize > 64) throw NotHandledHere{};
        const int first = 544 + tagSize - 32;
        const std::size_t nameLength = header_[0] == 3 ? 33 : 11;
        // The loop also stops at the first entry that would run past the 2048 header bytes,
        // whatever the tag count says.
        for (int t = 0; t < used && first + (t + 1) * tagSize <= kFileHeaderPages * kPage; ++t) {
            const std::uint8_t* e = &header_[static_cast<std::size_t>(first + t * tagSize)];
            const char* raw = reinterpret_cast<const char*>(e + 4);
            const std::string tagName(raw, strnlen(raw, std::min<std::size_t>(nameLength, tagSize - 4)));
            if (Upper(tagName) != Upper(name)) continue;
            TagTree tree;
            tree.headerPage = ReadLE32(e);
            const std::vector<std::uint8_t>& h = Block(tree.headerPage);
            const TagLayout lay = LayoutFor(f);
            tree.root = ReadLE32(&h[0]);
            tree.numeric = IsNumeric(f);
            tree.keyLength = ReadLE16(&h[12]);
            tree.perBlock = ReadLE16(&h[14]);
            tree.recordLength = ReadLE16(&h[18]);
            if (static_cast<char>(h[9]) != (tree.numeric ? 'N' : 'C') || tree.keyLength != lay.keyLength ||
                tree.recordLength < tree.keyLength + 4 || tree.perBlock < 3 ||
                8 + static_cast<std::int64_t>(tree.perBlock) * tree.recordLength > kBlock)
                throw NotHandledHere{};
            return tree;
        }
        throw NotHandledHere{};
    }

    Node Read(const TagTree& t, std::uint32_t page) {
        const std::vector<std::uint8_t>& b = Block(page);
        const std::uint32_t n = ReadLE32(&b[0]);
        // More keys than perBlock can only come from damage.
        if (n > static_cast<std::uint32_t>(t.perBlock)) throw NotHandledHere{};
        auto at = [&](std::uint32_t i) { return &b[8 + static_cast<std::size_t>(i) * t.recordLength]; };
        Node node;
        // A node is inner when the slot after its last key holds a non-zero pointer; Write zeroes
        // unused slots, so a leaf's next slot reads 0. A node with perBlock keys is always read as
        // a leaf, which fits because an inner node holds at most perBlock - 1 keys.
        node.inner = n < static_cast<std::uint32_t>(t.perBlock) && ReadLE32(at(n)) != 0;
        const std::uint32_t count = node.inner ? n + 1 : n;
        // Reserves one spare slot so Insert can add an entry before deciding whether to split.
        node.entries.reserve(count + 1);
        for (std::uint32_t i = 0; i < count; ++i)
            node.entries.push_back({std::vector<std::uint8_t>(at(i) + 4, at(i) + 4 + t.keyLength), ReadLE32(at(i))});
        return node;
    }

    // Changes only the cached copy and marks the block dirty. The record area is zeroed first so
    // the slot after the last entry reads 0, which Read relies on to tell a leaf from an inner
    // node.
    void Write(const TagTree& t, std::uint32_t page, const Node& node) {
        std::vector<std::uint8_t>& b = Block(page);
        dirty_.insert(page);
        const std::size_t count = node.entries.size();
        WriteLE32(&b[0], static_cast<std::uint32_t>(node.inner ? count - 1 : count));
        const std::size_t end = 8 + static_cast<std::size_t>(t.perBlock) * t.recordLength;
        std::fill(b.begin() + 8, b.begin() + static_cast<std::ptrdiff_t>(end), 0);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* e = &b[8 + i * static_cast<std::size_t>(t.recordLength)];
            WriteLE32(e, node.entries[i].ref);
            if (!node.inner || i + 1 < count) std::memcpy(e + 4, node.entries[i].key.data(), t.keyLength);
        }
    }

    // Takes the next block after the end and advances by two pages; the block exists only in the
    // cache until Commit writes it and so extends the file.
    std::uint32_t NewBlock() {
        const std::uint32_t page = pages_;
        pages_ += kPagesPerBlock;
        blocks_[page].assign(kBlock, 0);
        dirty_.insert(page);
        return page;
    }

    // Every changed block, then the header; the mark of the update is
    // cleared only after the blocks are on the disk.
    void Commit(const std::vector<TagTree>& trees) {
        for (std::uint32_t page : dirty_) {
            const auto& b = blocks_.at(page);
            WriteAt(b.data(), b.size(), static_cast<off_t>(page) * kPage);
        }
        // A root that moved is written straight into the first 4 bytes of its tag header block;
        // that block is not among the dirty ones.
        for (const TagTree& t : trees) {
            if (!t.rootChanged) continue;
            std::uint8_t root[4];
            WriteLE32(root, t.root);
            WriteAt(root, 4, static_cast<off_t>(t.headerPage) * kPage);
        }
        if (::fdatasync(fd_) < 0) throw DbfError("cannot write index " + path_ + ": " + std::strerror(errno));
        // The first 48 bytes are rewritten from the copy LoadHeader read, so only the page count
        // at 32 and the update date at 44-46 change.
        std::uint8_t h[48];
        std::memcpy(h, header_.data(), sizeof h);
        WriteLE32(&h[32], pages_);
        const QDate today = QDate::currentDate();
        h[44] = static_cast<std::uint8_t>(today.year() - 1900);
        h[45] = static_cast<std::uint8_t>(today.month());
        h[46] = static_cast<std::uint8_t>(today.day());
        WriteAt(h, sizeof h, 0);
        const std::uint8_t clear[4] = {0, 0, 0, 0};
        WriteAt(clear, sizeof clear, kUpdateMarkOffset);
    }

  private:
    // Returns the cached block, reading it on first use. The page must be even, at or after page
    // 4, with its whole block below pages_, so a page number from a damaged node fails here.
    // References stay valid as blocks are added, because std::map does not move its elements.
    std::vector<std::uint8_t>& Block(std::uint32_t page) {
        auto it = blocks_.find(page);
        if (it != blocks_.end()) return it->second;
        if (page < kFileHeaderPages || page % kPagesPerBlock != 0 || std::uint64_t{page} + kPagesPerBlock > pages_)
            throw NotHandledHere{};
        std::vector<std::uint8_t> b(kBlock);
        if (!ReadAt(b.data(), b.size(), static_cast<off_t>(page) * kPage)) throw NotHandledHere{};
        return blocks_.emplace(page, std::move(b)).first->second;
    }
    // Retries interrupted and partial reads. It returns false when the file ends before n bytes,
    // which callers turn into NotHandledHere; other errors throw DbfError.
    bool ReadAt(std::uint8_t* out, std::size_t n, off_t at) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, n - done, at + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw DbfError("cannot read index " + path_ + ": " + std::strerror(errno));
            if (got == 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // Loops until every byte is written, retrying EINTR; a zero-byte write counts as an error, so
    // the loop cannot spin.
    void WriteAt(const std::uint8_t* data, std::size_t n, off_t at) {
        while (n > 0) {
            const ssize_t put = ::pwrite(fd_, data, n, at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw DbfError("cannot write index " + path_ + ": " + std::strerror(errno));
            data += put, n -= static_cast<std::size_t>(put), at += put;
        }
    }

    std::string path_;
    int fd_ = -1;
    std::vector<std::uint8_t> header_;
    std::uint32_t pages_ = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blocks_;
    std::set<std::uint32_t> dirty_;
};

// Numeric keys compare by value, not bytes, so -5 sorts below 3; character keys compare as raw
// bytes over the tag's key length.
int CompareKeys(const TagTree& t, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (t.numeric) {
        const long double x = NumericKeyValue(a.data()), y = NumericKeyValue(b.data());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(t.keyLength));
}

struct Split {
    std::vector<std::uint8_t> leftHighest;  // the page split keeps the lower half
    std::uint32_t right = 0;                // the new page with the upper half
};

// Inserts `e` below `page`: in a leaf after the entries with a lower key, or
// the same key and a lower record number; in an inner node through the first
// child whose highest key is above the key (the last child otherwise). An
// inner node's key is the highest key of its child, so inserting never
// changes a key above it; only a split adds one.
std::optional<Split> Insert(MdxUpdater& f, TagTree& t, std::uint32_t page, const Entry& e, int depth) {
    // The depth bound makes a node cycle in a damaged file end in NotHandledHere instead of
    // endless recursion.
    if (depth > 32) throw NotHandledHere{};
    Node node = f.Read(t, page);
    bool atEnd = false;
    if (!node.inner) {
        std::size_t pos = 0;
        while (pos < node.entries.size()) {
            const int c = CompareKeys(t, node.entries[pos].key, e.key);
            // Example: inserting ("B", 7) into a leaf A/2, B/5, B/9, C/1 stops at B/9 and places
            // the new entry third.
            if (c > 0 || (c == 0 && node.entries[pos].ref > e.ref)) break;
            ++pos;
        }
        atEnd = pos == node.entries.size();
        node.entries.insert(node.entries.begin() + static_cast<std::ptrdiff_t>(pos), e);
        if (node.entries.size() <= static_cast<std::size_t>(t.perBlock)) {
            f.Write(t, page, node);
            return std::nullopt;
        }
    } else {
        const std::size_t last = node.entries.size() - 1;
        std::size_t i = 0;
        while (i < last && CompareKeys(t, node.entries[i].key, e.key) <= 0) ++i;
        const auto below = Insert(f, t, node.entries[i].ref, e, depth + 1);
        if (!below) return std::nullopt;
        // The child that split keeps the lower half under its old pointer, keyed with the left
        // half's highest key; the new right page takes the child's old key. When the child was the
        // last, keyless entry, the right page becomes the new last pointer.
        Entry right{node.entries[i].key, below->right};
        node.entries[i].key = below->leftHighest;
        node.entries.insert(node.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
        // At most perBlock pointers, i.e. perBlock - 1 keys.
        if (node.entries.size() <= static_cast<std::size_t>(t.perBlock)) {
            f.Write(t, page, node);
            return std::nullopt;
        }
        atEnd = i + 1 == node.entries.size() - 1;
    }
    // Split: a node filled at its end (keys arriving in order, as new
    // patient numbers do) keeps all but the new entry; any other in halves.
    const std::size_t size = node.entries.size();
    // Example with 63 per block: a leaf taking its 64th key at the end keeps 63 and passes 1 to
    // the new page, while a key added in the middle leaves 32 and 32. An inner node always halves,
    // so 64 pointers become 32 and 32.
    const std::size_t leftCount = atEnd && !node.inner ? size - 1 : size / 2;
    Node left{node.inner, {node.entries.begin(), node.entries.begin() + static_cast<std::ptrdiff_t>(leftCount)}};
    Node rightNode{node.inner, {node.entries.begin() + static_cast<std::ptrdiff_t>(leftCount), node.entries.end()}};
    const std::uint32_t newPage = f.NewBlock();
    f.Write(t, page, left);
    f.Write(t, newPage, rightNode);
    // For an inner left node, its last entry becomes the keyless closing pointer when written, so
    // that key moves up to the parent as leftHighest instead of being lost.
    return Split{left.entries.back().key, newPage};
}

// Takes `e` (key and record number) out of the tree below `page`; false when
// it is not there. A child may hold keys from its left neighbour's key up to
// its own (equal keys may straddle two children), so every such child is tried.
bool Remove(MdxUpdater& f, TagTree& t, std::uint32_t page, const Entry& e, int depth) {
    if (depth > 32) throw NotHandledHere{};
    Node node = f.Read(t, page);
    if (!node.inner) {
        for (std::size_t i = 0; i < node.entries.size(); ++i) {
            // A leaf entry matches only on both record number and key, so another row with the
            // same key stays.
            if (node.entries[i].ref != e.ref || CompareKeys(t, node.entries[i].key, e.key) != 0) continue;
            node.entries.erase(node.entries.begin() + static_cast<std::ptrdiff_t>(i));
            // An empty leaf would have to leave its parent and go to the free
            // list; that rare case is left to a rewrite of the index.
            if (node.entries.empty() && depth > 0) throw NotHandledHere{};
            f.Write(t, page, node);
            return true;
        }
        return false;
    }
    const std::size_t last = node.entries.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        // Example: looking for key M among children keyed F, M, M and a keyless last child, child
        // 0 is skipped because F < M, and children 1 and 2 and the last are tried in turn. A later
        // child whose left neighbour's key is above M would end the walk.
        if (i > 0 && CompareKeys(t, node.entries[i - 1].key, e.key) > 0) break;
        if (i < last && CompareKeys(t, node.entries[i].key, e.key) < 0) continue;
        if (Remove(f, t, node.entries[i].ref, e, depth + 1)) return true;
    }
    return false;
}

// Collects the record numbers of leaf keys that `matches` accepts, descending only into children
// whose key range `mayHold` accepts; a null bound stands for no limit, as at the root's edges.
// Results come in tree order.
void Find(MdxUpdater& f, const TagTree& t, std::uint32_t page, const std::uint8_t* lo, const std::uint8_t* hi,
          const KeyRangeTest& mayHold, const KeyTest& matches, int depth, std::vector<std::uint32_t>& out) {
    if (depth > 32) throw NotHandledHere{};
    const Node node = f.Read(t, page);
    if (!node.inner) {
        for (const Entry& e : node.entries)
            if (matches(e.key.data())) out.push_back(e.ref);
        return;
    }
    // A child holds keys from its left neighbour's key up to its own (equal
    // keys may straddle two children); the last child has no key of its own.
    const std::size_t last = node.entries.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        const std::uint8_t* childLo = i == 0 ? lo : node.entries[i - 1].key.data();
        const std::uint8_t* childHi = i < last ? node.entries[i].key.data() : hi;
        if (mayHold(childLo, childHi))
            Find(f, t, node.entries[i].ref, childLo, childHi, mayHold, matches, depth + 1, out);
    }
}

}  // namespace

// Answers a key search from the index alone, or returns nullopt when it cannot: no such field, a
// numeric tag, an update mark left in the file, or a tag shape the updater does not handle. Errors
// opening or reading the file still throw DbfError. Deleted rows keep their keys, so results can
// name deleted records.
std::optional<std::vector<std::uint32_t>> FindInTag(const DbfTable& table, const std::string& mdxPath,
                                                    const TagDef& tag, const KeyRangeTest& mayHold,
                                                    const KeyTest& matches) {
    const int field = table.FieldIndex(tag.field);
    if (field < 0) return std::nullopt;
    const FieldDef& f = table.Fields()[static_cast<std::size_t>(field)];
    if (IsNumeric(f)) return std::nullopt;
    MdxUpdater file(mdxPath);
    try {
        file.LoadHeader();
        if (file.UpdateMarked()) return std::nullopt;
        const TagTree t = file.Tag(tag.name, f);
        std::vector<std::uint32_t> out;
        // The root's range is tested first with both bounds open; a false answer gives an empty
        // result without reading a node.
        if (mayHold(nullptr, nullptr)) Find(file, t, t.root, nullptr, nullptr, mayHold, matches, 0, out);
        return out;
    } catch (const NotHandledHere&) {
        return std::nullopt;
    }
}

// Tells whether a change would move any index key. An update whose rows are not both whole
// records, or whose tag names a missing field, answers true, so the caller goes on to the index.
bool ChangesIndexKeys(const DbfTable& table, const std::vector<TagDef>& tags, const RowChange& change) {
    if (change.kind == RowChange::Deleted) return false;  // a deleted row keeps its keys until the table is packed
    if (change.kind == RowChange::Appended) return !tags.empty();
    if (change.oldRow.size() != change.newRow.size() ||
        change.oldRow.size() != static_cast<std::size_t>(table.RecordSize()))
        return true;
    for (const TagDef& tag : tags) {
        const int field = table.FieldIndex(tag.field);
        if (field < 0) return true;
        const FieldDef& f = table.Fields()[static_cast<std::size_t>(field)];
        if (KeyOfRow(f, change.oldRow.data()) != KeyOfRow(f, change.newRow.data())) return true;
    }
    return false;
}

// Applies one appended or updated row to every tag in the cache and commits once at the end. The
// new key is taken from the table's row in memory, so the table must already hold the change.
// False means a shape not handled was met before Commit, so the file is as it was and does not
// reflect the row.
bool UpdateProductionIndex(const DbfTable& table, const std::string& mdxPath, const std::vector<TagDef>& tags,
                           const RowChange& change) {
    if (change.kind == RowChange::Deleted) return true;  // a deleted row keeps its keys until the table is packed
    MdxUpdater file(mdxPath);
    try {
        file.LoadHeader();
        std::vector<TagTree> trees;
        for (const TagDef& tag : tags) {
            const int field = table.FieldIndex(tag.field);
            if (field < 0) throw NotHandledHere{};
            const FieldDef& f = table.Fields()[static_cast<std::size_t>(field)];
            const std::vector<std::uint8_t> newKey = KeyOfRow(f, table.Row(change.recno));
            std::vector<std::uint8_t> oldKey;
            if (change.kind == RowChange::Updated) {
                if (change.oldRow.size() != static_cast<std::size_t>(table.RecordSize())) throw NotHandledHere{};
                oldKey = KeyOfRow(f, change.oldRow.data());
                if (oldKey == newKey) continue;
            }
            TagTree t = file.Tag(tag.name, f);
            // An update must find its old (key, record number) pair; if the pair is absent, the
            // tree does not match the rows and the change is refused.
            if (change.kind == RowChange::Updated && !Remove(file, t, t.root, {oldKey, change.recno}, 0))
                throw NotHandledHere{};
            if (const auto split = Insert(file, t, t.root, {newKey, change.recno}, 0)) {
                // A new root over the two halves.
                const std::uint32_t root = file.NewBlock();
                // The old root's page keeps the lower half and becomes the first pointer, keyed
                // with leftHighest, and the new page becomes the keyless last pointer, so the tree
                // grows one level.
                file.Write(t, root, Node{true, {{split->leftHighest, t.root}, {{}, split->right}}});
                t.root = root;
                t.rootChanged = true;
            }
            trees.push_back(t);
        }
        if (trees.empty()) return true;  // no key moved: nothing to write
        file.Commit(trees);
    } catch (const NotHandledHere&) {
        return false;
    }
    return true;
}

// Sets the four-byte mark at offset 48 and syncs it, so a crash before Commit clears the mark
// leaves the file flagged: ReadProductionIndex reports updateInterrupted and FindInTag declines.
// Failures to open or write throw DbfError.
void MarkIndexUpdating(const std::string& mdxPath) {
    const int fd = ::open(mdxPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw DbfError("cannot open index " + mdxPath + ": " + std::strerror(errno));
    const bool ok = ::pwrite(fd, kUpdateMark, sizeof kUpdateMark, kUpdateMarkOffset) ==
                        static_cast<ssize_t>(sizeof kUpdateMark) &&
                    ::fdatasync(fd) == 0;
    // errno is saved before close, which may change it, so the message names the failure of the
    // write or the sync.
    const int saved = errno;
    ::close(fd);
    if (!ok) throw DbfError("cannot write index " + mdxPath + ": " + std::strerror(saved));
}

}  // namespace zorv::dbf
