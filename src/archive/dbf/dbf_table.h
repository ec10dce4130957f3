#pragma once
// A dBase table file (.dbf) read and written directly: the table levels
// III-V (32-byte header and field descriptors, integers stored as N text)
// and level 7 (68-byte header with the language driver name, 48-byte field
// descriptors, I fields as 4-byte big-endian with the sign bit flipped).
//
// The whole table is held in memory (the patient and exam tables are small);
// writers change the file in place under an fcntl lock on the file so that
// workstations sharing the folder never interleave an append, and the header's
// record count and last-update date are kept right. A file that does not
// parse is refused with a DbfError and never written.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::dbf {

class DbfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FieldDef {
    std::string name;  // as stored (case kept)
    char type = 'C';   // C, D, N, I, L, F (others are read as raw text)
    int length = 0;    // bytes in the record
    int decimals = 0;
    int offset = 0;        // within the record, after the deletion flag
    bool indexed = false;  // production-index flag of the descriptor
};

// A production-index tag on a single field.
struct TagDef {
    std::string name;
    std::string field;
};

struct Date {
    int year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
};

class DbfTable;

// One row change, as the change hooks see it.
struct RowChange {
    enum Kind { Appended, Updated, Deleted } kind = Appended;
    std::uint32_t recno = 0;
    std::vector<std::uint8_t> oldRow;  // the row as it was on disk (empty for an append)
    std::vector<std::uint8_t> newRow;  // the row as it is written (empty for a deletion)
};

// Hooks run under the file lock around every change: `before` after the
// table was reread and before the row is written, `after` once it is written
// (files that must stay in step with the rows, such as the index).
struct ChangeHooks {
    std::function<void(const DbfTable&, const RowChange&)> before;
    std::function<void(const DbfTable&, const RowChange&)> after;
};

class DbfTable {
  public:
    // Opens and validates an existing table. Throws DbfError for a missing,
    // truncated or malformed file; the file is not modified.
    static DbfTable Open(const std::string& path);

    // Creates (replacing) an empty table. level: 7, or 3/4/5 for the older
    // layout (byte 0 = 3). Integer fields ('I') are written as N(11) below
    // level 7.
    static DbfTable Create(const std::string& path, int level, std::vector<FieldDef> fields, bool productionIndex,
                           std::uint8_t languageId = 0, const std::string& languageDriver = {});

    const std::string& Path() const { return path_; }
    int Level() const { return level_; }  // 7 or 3 (for III-V)
    bool HasProductionIndex() const { return productionIndex_; }
    std::uint8_t LanguageId() const { return languageId_; }
    const std::string& LanguageDriver() const { return languageDriver_; }
    const std::vector<FieldDef>& Fields() const { return fields_; }
    int FieldIndex(const std::string& name) const;         // case-insensitive; -1 when absent
    const FieldDef& Field(const std::string& name) const;  // throws DbfError when absent
    int RecordSize() const { return recordSize_; }
    int HeaderSize() const { return headerSize_; }
    Date LastUpdate() const { return lastUpdate_; }

    // Rows held in memory, numbered from 1 as dBase numbers them.
    std::uint32_t RecordCount() const { return count_; }
    // Changes whenever a row held in memory may have changed (an update, a
    // deletion, the table read again); appended rows leave it as it is.
    std::uint64_t Generation() const { return generation_; }
    bool IsDeleted(std::uint32_t recno) const { return Row(recno)[0] == '*'; }
    // recordSize bytes, flag first; throws DbfError out of range.
    const std::uint8_t* Row(std::uint32_t recno) const {
        if (recno < 1 || recno > count_) ThrowOutOfRange();
        return rows_.data() + static_cast<std::size_t>(recno - 1) * recordSize_;
    }

    // Typed access to a row's field.
    QString Text(std::uint32_t recno, int field) const;                         // trimmed right
    std::optional<std::int64_t> Integer(std::uint32_t recno, int field) const;  // I or N; empty = none
    std::optional<Date> DateValue(std::uint32_t recno, int field) const;
    std::string RawField(std::uint32_t recno, int field) const;

    // Rereads header and rows from disk (other workstations may have written).
    void Refresh();

    // A record being built for append or update: starts blank (or as a copy).
    class Record {
      public:
        explicit Record(const DbfTable& table);
        Record(const DbfTable& table, std::uint32_t recno);
        void SetText(const std::string& field, const QString& text);  // cut to the field's width
        void SetInteger(const std::string& field, std::optional<std::int64_t> value);
        void SetDate(const std::string& field, std::optional<Date> date);
        void SetRaw(int field, const std::string& bytes);
        const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
        // Read back (same rules as the table's accessors).
        QString Text(const std::string& field) const;
        std::optional<std::int64_t> Integer(const std::string& field) const;

      private:
        const DbfTable* table_;
        std::vector<std::uint8_t> bytes_;
    };

    // Appends under the file lock. `prepare` runs inside the lock after the
    // table was reread, so it sees rows other workstations appended and can
    // compute a key from them; it may throw to append nothing, and it may
    // read rows again (RereadRows, RereadAll). With rereadAll every row is
    // read again from disk first (rows other workstations changed in place
    // included), else only the rows appended since the last read. Returns
    // the new record number.
    std::uint32_t Append(Record record, const std::function<void(DbfTable&, Record&)>& prepare = {},
                         bool rereadAll = false);
    // Inside Append's `prepare` only (under the lock): reads these rows again
    // from the disk (rows other workstations may have changed in place), or
    // every row. The generation moves on when a row held changed. Throws
    // DbfError outside `prepare`.
    void RereadRows(const std::vector<std::uint32_t>& recnos);
    void RereadAll();
    // Rewrites row `recno` (its deletion flag is kept).
    void Update(std::uint32_t recno, const Record& record);
    void MarkDeleted(std::uint32_t recno);

    // Runs `fn` with the table reread under the file lock (writers of other
    // files that must stay in step with the rows, such as the index).
    void WithLock(const std::function<void(const DbfTable&)>& fn);

    void SetChangeHooks(ChangeHooks hooks) { hooks_ = std::move(hooks); }

    // Each change is flushed to the disk before the lock is released, unless
    // durability is off (a bulk load that is redone whole after a crash);
    // Sync flushes what was written meanwhile.
    void SetDurable(bool durable) { durable_ = durable; }
    void Sync();

    // Field value helpers shared with the index writer.
    static std::optional<std::int64_t> DecodeInteger(const FieldDef& f, const std::uint8_t* fieldBytes);
    static QString DecodeText(const FieldDef& f, const std::uint8_t* fieldBytes);

  private:
    DbfTable() = default;
    [[noreturn]] static void ThrowOutOfRange();
    void ParseHeader(const std::vector<std::uint8_t>& bytes, std::size_t fileSize);
    void LoadFrom(int fd, bool keepKnownRows = false);
    void WriteHeaderCountAndDate(int fd, std::uint32_t count);
    void WriteRow(int fd, std::uint32_t recno, const std::vector<std::uint8_t>& row);

    std::string path_;
    int level_ = 7;
    bool productionIndex_ = false;
    std::uint8_t languageId_ = 0;
    std::string languageDriver_;
    std::vector<FieldDef> fields_;
    int headerSize_ = 0;
    int recordSize_ = 1;
    std::uint32_t count_ = 0;
    Date lastUpdate_;
    std::vector<std::uint8_t> rows_;
    ChangeHooks hooks_;
    bool durable_ = true;
    std::uint64_t generation_ = 0;
    int lockedFd_ = -1;  // the locked file while Append's prepare runs
};

// Holds an fcntl write lock on a whole file for its lifetime (blocking).
class FileLock {
  public:
    explicit FileLock(int fd);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

}  // namespace zorv::dbf
