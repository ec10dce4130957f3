#pragma once
// The production index (.MDX) of a dBase table: a file of 512-byte pages
// grouped in 1024-byte blocks holding one B-tree per tag. Tables of level 7
// get the dBase 7 tag table (33-byte tag names, 48-byte entries); older levels
// the dBase IV one (11-byte names, 32-byte entries). Character keys are the
// field's bytes, numeric keys (N and I fields) the 12-byte BCD form.
//
// We never navigate through the MDX ourselves: orders are built in memory
// from the rows (IndexOrder). The file is written whole when a table is
// created or its index repaired; a row change updates the trees in place
// (UpdateProductionIndex) so that other dBase programs sharing the folder
// find a complete index without the cost of a rewrite.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/dbf/dbf_table.h"

namespace zorv::dbf {

// Row numbers of `table` in the order of a tag on `field`: by key, then by
// record number. Deleted rows are included, as the index keeps them.
std::vector<std::uint32_t> IndexOrder(const DbfTable& table, int field);

// Key bytes of a row for a tag on `field`, as stored in the index.
std::vector<std::uint8_t> IndexKey(const DbfTable& table, std::uint32_t recno, int field);

// Writes (replacing) the production index of `table` with `tags`. The file is
// written beside and renamed into place.
void WriteProductionIndex(const DbfTable& table, const std::string& mdxPath, const std::vector<TagDef>& tags);

// In-place update of the trees for one row change, run under the table's
// lock after the row was written: for every tag whose key changed the old
// entry is taken out of its leaf and the new one put in key order (then
// record order), a full node split in two and the split carried up to the
// root as dBase does, new blocks taken at the end of the file with the
// header's page count kept right (blocks are never freed here, so the free
// list is left as it is). Nothing is written when the file is not of the
// shape handled here (another block size, a tag on another key form, a key
// not found, a leaf that would become empty): the caller then rewrites the
// index whole. A change that moves no key writes nothing. Throws DbfError
// when the file cannot be read or written.
bool UpdateProductionIndex(const DbfTable& table, const std::string& mdxPath, const std::vector<TagDef>& tags,
                           const RowChange& change);

// True when the change moves a key of one of the tags (every append does;
// a deletion never does, as deleted rows keep their keys).
bool ChangesIndexKeys(const DbfTable& table, const std::vector<TagDef>& tags, const RowChange& change);

// Marks the index as being updated (flushed to the disk before it returns);
// the update clears the mark when it has written every block. A mark found
// at open means an update was cut short: the open-time check reports it and
// the index is rebuilt.
void MarkIndexUpdating(const std::string& mdxPath);

// Record numbers of the entries of `tag` (a tag on a character field of
// `table`) whose stored key `matches`, in key order. Only the subtrees whose
// key range `mayHold` admits are walked: it is given the lowest and the
// highest key a subtree may hold (nullptr where unbounded), each as long as
// the field. Run under the table's lock, the answer covers every row as it
// is on disk, whoever changed it, as every writer keeps the index in step.
// std::nullopt when the file is not of the shape read here, or an update of
// it was cut short (the caller then reads the rows). Throws DbfError when
// the file cannot be read.
using KeyRangeTest = std::function<bool(const std::uint8_t* lo, const std::uint8_t* hi)>;
using KeyTest = std::function<bool(const std::uint8_t* key)>;
std::optional<std::vector<std::uint32_t>> FindInTag(const DbfTable& table, const std::string& mdxPath,
                                                    const TagDef& tag, const KeyRangeTest& mayHold,
                                                    const KeyTest& matches);

struct MdxTagInfo {
    std::string name;
    std::string expression;
    char keyType = 'C';
    int keyLength = 0;
    std::uint32_t headerPage = 0;
    std::uint32_t rootPage = 0;
};

struct MdxInfo {
    int version = 0;  // 2 = dBase IV layout, 3 = dBase 7 layout
    std::uint8_t language = 0;
    std::uint32_t pages = 0;
    bool updateInterrupted = false;  // the mark of an update is still there
    std::vector<MdxTagInfo> tags;
};

// Reads the file header and tag table; throws DbfError when it is not a
// production index file or points outside itself.
MdxInfo ReadProductionIndex(const std::string& mdxPath);

// Walks a tag's B-tree from its root and returns the record numbers of its
// leaves in order. Throws DbfError on a damaged tree (loops, pages out of the
// file, unordered keys).
std::vector<std::uint32_t> WalkTag(const std::string& mdxPath, const MdxTagInfo& tag);
// The whole index file; throws DbfError when it cannot be read.
std::vector<std::uint8_t> ReadIndexFile(const std::string& path);
// The tag of that name (case-insensitive), or nullptr.
const MdxTagInfo* FindTag(const MdxInfo& info, const std::string& name);

// The cheap check made at every open: the file parses, has the layout of
// the table's level, holds every tag, and the first tag's tree one key per
// row. Returns the problems found (empty = usable). When the file is there
// but cannot be read as an index (damaged, not an index at all), *unreadable
// gets the engine's error; a missing file leaves it empty.
std::vector<std::string> QuickCheckProductionIndex(const DbfTable& table, const std::string& mdxPath,
                                                   const std::vector<TagDef>& tags, std::string* unreadable = nullptr);

// Compares the production index with the rows: every tag present, each walk
// giving exactly IndexOrder. Returns the problems found (empty = consistent).
std::vector<std::string> CheckProductionIndex(const DbfTable& table, const std::string& mdxPath,
                                              const std::vector<TagDef>& tags);

}  // namespace zorv::dbf
