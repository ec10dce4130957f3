#pragma once
// Field tables of the exam records by name, for tools that show or fix a
// record (JSON dumps, support edits). Array fields of ExamResults (data
// points, snapshot labels and exclusion marks) are reached through their own
// accessors, not this table.

#include <cstddef>
#include <span>

namespace zorv {

struct RecordField {
    enum Kind { Text, U8, I16, I32, F32, F64 };
    const char* name;
    std::size_t offset;
    std::size_t width;
    Kind kind;
};

std::span<const RecordField> ExamHeaderFields();
std::span<const RecordField> ExamResultsFields();
const RecordField* FindRecordField(std::span<const RecordField> table, const char* name);

}  // namespace zorv
