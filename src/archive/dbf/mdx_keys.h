#pragma once
// Reading the keys a production index (.MDX) stores, leaf by leaf, to
// compare them with the keys built from the rows: the order of the record
// numbers alone does not show a row renamed without its index.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/dbf/dbf_table.h"
#include "archive/dbf/mdx_index.h"

namespace zorv::dbf {

struct StoredKey {
    std::uint32_t recno = 0;
    std::vector<std::uint8_t> key;
};

// The leaves of a tag's B-tree in order, each with its stored key. Throws
// DbfError on a damaged tree (pages outside the file, loops, bad nodes).
std::vector<StoredKey> ReadTagKeys(const std::string& mdxPath, const MdxTagInfo& tag);

// For every tag: each stored key equals the key built from its row (record
// numbers beyond the table are problems too). Returns the problems found.
std::vector<std::string> CheckStoredKeys(const DbfTable& table, const std::string& mdxPath,
                                         const std::vector<TagDef>& tags);

}  // namespace zorv::dbf
