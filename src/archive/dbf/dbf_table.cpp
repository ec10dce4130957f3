/*
 * Reads and writes dBase tables (level 3 and level 7 headers) that are held whole in memory and
 * shared on disk between workstations. ParseHeader checks a header and builds the field list, and
 * LoadFrom rereads the header and rows from a descriptor; Open, Refresh and Create build on it.
 * Append, Update and MarkDeleted each open the file read-write, take an exclusive fcntl lock on
 * the whole file and reload under it. Each then calls the before hook if set, writes the row and
 * then the header's count and date, fdatasyncs when durable_ is set, updates the copy in memory
 * and calls the after hook if set. Record holds one row's bytes and encodes text, integers and
 * dates into its fields. generation_ rises whenever the rows held may have changed.
 */
#include "archive/dbf/dbf_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv::dbf {

namespace {

constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kEndOfFile = 0x1A;
// Fixed header and field descriptor sizes for level 7 and for the older levels; ParseHeader and
// Create pick one pair by level.
constexpr int kLevel7HeaderSize = 68;
constexpr int kLevel7FieldSize = 48;
constexpr int kOldHeaderSize = 32;
constexpr int kOldFieldSize = 32;

// Reads errno, so it must be called right after the failing system call.
std::string SysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Field names compare without regard to ASCII case and only at equal length.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Reads up to n bytes at `at`; fewer only at the end of the file. -1 on error.
ssize_t ReadUpTo(int fd, std::uint8_t* out, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, at + static_cast<off_t>(done));
        // Interrupted reads are retried; a zero read means the end of the file, so a short count
        // is returned rather than an error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// True only when all n bytes were read, so a file cut short counts as a failure.
bool ReadAll(int fd, std::uint8_t* out, std::size_t n, off_t at) {
    return ReadUpTo(fd, out, n, at) == static_cast<ssize_t>(n);
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n, off_t at, const std::string& path) {
    while (n > 0) {
        // Interrupted writes are retried and partial writes continue where they stopped; an error
        // or a zero-byte write throws DbfError.
        ssize_t put = ::pwrite(fd, data, n, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw DbfError(SysError("cannot write", path));
        data += put, n -= static_cast<std::size_t>(put), at += put;
    }
}

// Owns one descriptor, opened close-on-exec and closed on destruction; a failed open throws, so
// get() never returns a negative descriptor.
class Fd {
  public:
    Fd(const std::string& path, int flags, mode_t mode = 0644) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd_ < 0) throw DbfError(SysError("cannot open", path));
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

Date Today() {
    QDate d = QDate::currentDate();
    return {d.year(), d.month(), d.day()};
}

}  // namespace

// Blocks until it holds an exclusive lock over the whole file (zero start and length), retrying
// after signals; a write lock needs a descriptor open for writing, which is why every locking
// caller opens O_RDWR.
FileLock::FileLock(int fd) : fd_(fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_SETLKW, &fl) < 0) {
        if (errno != EINTR) throw DbfError(std::string("cannot lock table: ") + std::strerror(errno));
    }
}

// The Fd is declared before the lock in every caller, so the lock is released here before the
// descriptor closes.
FileLock::~FileLock() {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd_, F_SETLK, &fl);
}

// ---- header -------------------------------------------------------------

void DbfTable::ParseHeader(const std::vector<std::uint8_t>& h, std::size_t fileSize) {
    if (h.size() < kOldHeaderSize) throw DbfError("not a dBase table (file too short): " + path_);
    // The low three bits give the version: 3 reads as level 3 and 4 as level 7; any other value is
    // refused.
    const int version = h[0] & 0x07;
    if (version != 3 && version != 4) throw DbfError("not a dBase III-V or 7 table (version byte) : " + path_);
    level_ = version == 4 ? 7 : 3;
    // The year byte counts years since 1900.
    lastUpdate_ = {1900 + h[1], h[2], h[3]};
    // Count, header size and record size are little-endian at offsets 4, 8 and 10.
    count_ = ReadLE32(&h[4]);
    headerSize_ = ReadLE16(&h[8]);
    recordSize_ = ReadLE16(&h[10]);
    productionIndex_ = h[28] != 0;
    languageId_ = h[29];
    const int fixed = level_ == 7 ? kLevel7HeaderSize : kOldHeaderSize;
    const int descriptor = level_ == 7 ? kLevel7FieldSize : kOldFieldSize;
    // The header must hold at least the fixed part plus the terminator and fit in the file, and a
    // record needs at least its deletion flag byte.
    if (headerSize_ < fixed + 1 || static_cast<std::size_t>(headerSize_) > fileSize || recordSize_ < 1)
        throw DbfError("damaged dBase table (header size): " + path_);
    // Computed in 64 bits so a huge count cannot wrap; e.g. a 97-byte header and 10 records of 50
    // bytes need a file of at least 597 bytes.
    if (static_cast<std::uint64_t>(headerSize_) + static_cast<std::uint64_t>(count_) * recordSize_ > fileSize)
        throw DbfError("damaged dBase table (file shorter than its " + std::to_string(count_) + " records): " + path_);
    // The size already fits the file, so a shorter buffer means the read of the header came back
    // short.
    if (h.size() < static_cast<std::size_t>(headerSize_)) throw DbfError("damaged dBase table (header): " + path_);
    languageDriver_.clear();
    if (level_ == 7) {
        // Level 7 keeps a 32-byte language driver name at byte 32, not necessarily
        // zero-terminated, hence strnlen.
        const char* name = reinterpret_cast<const char*>(&h[32]);
        languageDriver_.assign(name, strnlen(name, 32));
    }
    fields_.clear();
    // Field offsets start at 1 because byte 0 of every row is the deletion flag (' ' or '*').
    int offset = 1;
    int pos = fixed;
    for (;;) {
        // The field list must end with the terminator byte inside the header; running past it is
        // damage.
        if (pos >= headerSize_) throw DbfError("damaged dBase table (no end of field list): " + path_);
        if (h[pos] == kTerminator) break;
        if (pos + descriptor > headerSize_) throw DbfError("damaged dBase table (field list): " + path_);
        FieldDef f;
        // Names take 32 bytes at level 7 and 11 at the older levels, zero-padded.
        const int nameLen = level_ == 7 ? 32 : 11;
        const char* name = reinterpret_cast<const char*>(&h[pos]);
        f.name.assign(name, strnlen(name, nameLen));
        if (level_ == 7) {
            f.type = static_cast<char>(h[pos + 32]);
            f.length = h[pos + 33];
            f.decimals = h[pos + 34];
            f.indexed = h[pos + 37] != 0;
        } else {
            f.type = static_cast<char>(h[pos + 11]);
            f.length = h[pos + 16];
            f.decimals = h[pos + 17];
            f.indexed = h[pos + 31] != 0;
            // Character fields longer than 255 keep the high byte in the decimals.
            if (f.type == 'C') f.length += 256 * f.decimals, f.decimals = 0;
        }
        if (f.name.empty() || f.length == 0) throw DbfError("damaged dBase table (field descriptor): " + path_);
        f.offset = offset;
        offset += f.length;
        fields_.push_back(std::move(f));
        pos += descriptor;
    }
    // The field lengths plus the flag byte must equal the record size; e.g. fields of 10 and 8
    // bytes get offsets 1 and 11 and need a record of 19.
    if (fields_.empty() || offset != recordSize_)
        throw DbfError("damaged dBase table (record size does not match the fields): " + path_);
}

void DbfTable::LoadFrom(int fd, bool keepKnownRows) {
    // The header first, then the size: a writer puts a row in place before
    // it counts it in the header, so the size read afterwards covers every
    // counted row even while another workstation appends.
    std::vector<std::uint8_t> head(65535);
    // 65535 covers any header size a 16-bit field can state; the read stops early at the end of a
    // shorter file.
    const ssize_t got = ReadUpTo(fd, head.data(), head.size(), 0);
    if (got < 0) throw DbfError(SysError("cannot read", path_));
    head.resize(static_cast<std::size_t>(got));
    struct stat st {};
    if (::fstat(fd, &st) < 0) throw DbfError(SysError("cannot read", path_));
    const std::size_t fileSize = static_cast<std::size_t>(st.st_size);
    // Parsed into a separate table, so a damaged header throws before this table changes.
    DbfTable parsed;
    parsed.path_ = path_;
    parsed.ParseHeader(head, fileSize);
    // Writers only need the rows appended since (the lock makes the count
    // exact); Refresh rereads everything, rows others changed included.
    std::size_t known = 0;
    bool kept = false;
    // Held rows are reused only when the layout is unchanged, the file has not lost rows and the
    // held bytes match the held count; otherwise every row is read again.
    if (keepKnownRows && parsed.headerSize_ == headerSize_ && parsed.recordSize_ == recordSize_ &&
        parsed.count_ >= count_ && rows_.size() == static_cast<std::size_t>(count_) * recordSize_) {
        kept = true;
        known = rows_.size();
        parsed.rows_ = std::move(rows_);
    }
    // Only the bytes past the kept rows are read; e.g. with 40 rows held and 42 counted, just rows
    // 41 and 42 are read.
    parsed.rows_.resize(static_cast<std::size_t>(parsed.count_) * parsed.recordSize_);
    if (parsed.rows_.size() > known && !ReadAll(fd, parsed.rows_.data() + known, parsed.rows_.size() - known,
                                                parsed.headerSize_ + static_cast<off_t>(known)))
        throw DbfError(SysError("cannot read", path_));
    // Hooks, durability and the locked descriptor belong to this object rather than to the file,
    // so they carry over into the reloaded table.
    parsed.hooks_ = std::move(hooks_);
    parsed.durable_ = durable_;
    parsed.lockedFd_ = lockedFd_;
    // Rows read again may differ from those held before.
    parsed.generation_ = kept ? generation_ : generation_ + 1;
    *this = std::move(parsed);
}

// Reads the table once through a read-only descriptor without a lock; LoadFrom's order keeps the
// rows read consistent with the count.
DbfTable DbfTable::Open(const std::string& path) {
    DbfTable t;
    t.path_ = path;
    Fd fd(path, O_RDONLY);
    t.LoadFrom(fd.get());
    return t;
}

// No held rows are kept, so each call raises the generation.
void DbfTable::Refresh() {
    Fd fd(path_, O_RDONLY);
    LoadFrom(fd.get());
}

DbfTable DbfTable::Create(const std::string& path, int level, std::vector<FieldDef> fields, bool productionIndex,
                          std::uint8_t languageId, const std::string& languageDriver) {
    if (fields.empty()) throw DbfError("a table needs fields");
    const bool l7 = level == 7;
    const int fixed = l7 ? kLevel7HeaderSize : kOldHeaderSize;
    const int descriptor = l7 ? kLevel7FieldSize : kOldFieldSize;
    int offset = 1;
    for (auto& f : fields) {
        // Levels below 7 get no binary integer type, so 'I' becomes an 11-character numeric field;
        // at level 7 'I' is always 4 bytes and 'D' always 8.
        if (f.type == 'I' && !l7) f.type = 'N', f.length = 11, f.decimals = 0;
        if (f.type == 'I') f.length = 4;
        if (f.type == 'D') f.length = 8;
        // Lengths are checked after those adjustments and stored in one descriptor byte, so Create
        // never writes the long character form that ParseHeader accepts.
        if (f.length < 1 || f.length > 254) throw DbfError("field " + f.name + ": bad length");
        // The limits leave room for a terminating zero in the 32- and 11-byte name slots.
        if (f.name.size() > (l7 ? 31u : 10u)) throw DbfError("field name too long for the table level: " + f.name);
        f.offset = offset;
        offset += f.length;
    }
    // E.g. level 3 with 2 fields: 32 + 2·32 + 1 = 97 bytes, the last being the terminator.
    const int headerSize = fixed + descriptor * static_cast<int>(fields.size()) + 1;
    std::vector<std::uint8_t> h(static_cast<std::size_t>(headerSize), 0);
    const Date today = Today();
    // The count bytes stay zero, since a new table has no rows.
    h[0] = l7 ? 0x04 : 0x03;
    h[1] = static_cast<std::uint8_t>(today.year - 1900);
    h[2] = static_cast<std::uint8_t>(today.month);
    h[3] = static_cast<std::uint8_t>(today.day);
    WriteLE16(&h[8], static_cast<std::uint16_t>(headerSize));
    WriteLE16(&h[10], static_cast<std::uint16_t>(offset));
    h[28] = productionIndex ? 1 : 0;
    h[29] = languageId;
    // A longer driver name is cut to 32 bytes; a shorter one is padded by the zeroed header.
    if (l7) std::memcpy(&h[32], languageDriver.data(), std::min<std::size_t>(languageDriver.size(), 32));
    int pos = fixed;
    for (const auto& f : fields) {
        std::memcpy(&h[pos], f.name.data(), f.name.size());
        if (l7) {
            h[pos + 32] = static_cast<std::uint8_t>(f.type);
            h[pos + 33] = static_cast<std::uint8_t>(f.length);
            h[pos + 34] = static_cast<std::uint8_t>(f.decimals);
            h[pos + 37] = f.indexed ? 1 : 0;
        } else {
            h[pos + 11] = static_cast<std::uint8_t>(f.type);
            h[pos + 16] = static_cast<std::uint8_t>(f.length);
            h[pos + 17] = static_cast<std::uint8_t>(f.decimals);
            h[pos + 31] = f.indexed ? 1 : 0;
        }
        pos += descriptor;
    }
    h[pos] = kTerminator;
    // The end-of-file byte follows the header directly, and Append writes the first row over it.
    h.push_back(kEndOfFile);
    // Written beside and renamed over the old file, so a failure never
    // leaves half a table.
    // A name of its own (process and call), so that two writers never share
    // one half-written file.
    static std::atomic<unsigned> serial{0};
    const std::string tmp = path + ".new" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    {
        // O_EXCL refuses a leftover file of the same name instead of writing into it.
        Fd fd(tmp, O_WRONLY | O_CREAT | O_EXCL);
        try {
            WriteAll(fd.get(), h.data(), h.size(), 0, tmp);
            // Synced before the rename, so the renamed file holds the whole header; on any failure
            // the temporary file is removed.
            if (::fsync(fd.get()) < 0) throw DbfError(SysError("cannot write", tmp));
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) < 0) {
        ::unlink(tmp.c_str());
        throw DbfError(SysError("cannot create", path));
    }
    // The table is read back from disk, so the returned object holds what was written.
    return Open(path);
}

// ---- fields ---------------------------------------------------------------

int DbfTable::FieldIndex(const std::string& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (SameName(fields_[i].name, name)) return static_cast<int>(i);
    // Tables of the older levels hold names cut to 10 characters.
    if (level_ != 7 && name.size() > 10) return FieldIndex(name.substr(0, 10));
    // -1 when no field matches; Field turns that into an error.
    return -1;
}

const FieldDef& DbfTable::Field(const std::string& name) const {
    int i = FieldIndex(name);
    if (i < 0) throw DbfError("table " + path_ + " has no field " + name);
    return fields_[static_cast<std::size_t>(i)];
}

void DbfTable::ThrowOutOfRange() { throw DbfError("record number out of range"); }

// Trailing blanks and NUL bytes are dropped; leading blanks stay.
QString DbfTable::DecodeText(const FieldDef& f, const std::uint8_t* p) {
    int n = f.length;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    return Cp1252Decode(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::int64_t> DbfTable::DecodeInteger(const FieldDef& f, const std::uint8_t* p) {
    // Level 7 integers are big-endian with the sign bit flipped: 0x80000005 on disk is 5,
    // 0x7FFFFFFF is -1, and all-zero bytes mean no value.
    if (f.type == 'I' && f.length == 4) {
        std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                          (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
        if (v == 0) return std::nullopt;  // never written
        return static_cast<std::int32_t>(v ^ 0x80000000u);
    }
    // Numeric text: blanks and NUL bytes around it are dropped and any fraction is cut off, so "
    // 12.50" gives 12; an empty field gives no value.
    std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.length));
    std::size_t a = s.find_first_not_of(" \0", 0, 2);
    if (a == std::string::npos) return std::nullopt;
    std::size_t b = s.find_last_not_of(" \0", std::string::npos, 2);
    s = s.substr(a, b - a + 1);
    std::size_t dot = s.find('.');
    if (dot != std::string::npos) s.resize(dot);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // Overflow, no digits, or trailing characters such as "12a" give no value.
    if (errno != 0 || end == s.c_str() || *end != 0) return std::nullopt;
    return v;
}

QString DbfTable::Text(std::uint32_t recno, int field) const {
    // An unknown field index makes at() throw std::out_of_range.
    const auto& f = fields_.at(static_cast<std::size_t>(field));
    return DecodeText(f, Row(recno) + f.offset);
}

std::optional<std::int64_t> DbfTable::Integer(std::uint32_t recno, int field) const {
    const auto& f = fields_.at(static_cast<std::size_t>(field));
    return DecodeInteger(f, Row(recno) + f.offset);
}

std::optional<Date> DbfTable::DateValue(std::uint32_t recno, int field) const {
    const auto& f = fields_.at(static_cast<std::size_t>(field));
    const std::uint8_t* p = Row(recno) + f.offset;
    // Only 8-byte fields of eight digits (year, month, day) give a date, with month 1–12 and day
    // 1–31.
    if (f.length != 8) return std::nullopt;
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') return std::nullopt;
        v[i] = p[i] - '0';
    }
    Date d{v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5], v[6] * 10 + v[7]};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
    return d;
}

std::string DbfTable::RawField(std::uint32_t recno, int field) const {
    const auto& f = fields_.at(static_cast<std::size_t>(field));
    // The field's bytes as stored, padding included.
    return std::string(reinterpret_cast<const char*>(Row(recno) + f.offset), static_cast<std::size_t>(f.length));
}

// ---- records ----------------------------------------------------------------

DbfTable::Record::Record(const DbfTable& table)
    : table_(&table), bytes_(static_cast<std::size_t>(table.recordSize_), ' ') {
    // A new record is all blanks, flag byte included, except binary integer fields, which are
    // zeroed so they read as no value.
    for (const auto& f : table.fields_)
        if (f.type == 'I') std::fill_n(bytes_.begin() + f.offset, f.length, 0);
}

// Copies the row, so later changes to the table do not alter the record.
DbfTable::Record::Record(const DbfTable& table, std::uint32_t recno) : table_(&table) {
    const std::uint8_t* r = table.Row(recno);
    bytes_.assign(r, r + table.recordSize_);
}

void DbfTable::Record::SetRaw(int field, const std::string& bytes) {
    const auto& f = table_->fields_.at(static_cast<std::size_t>(field));
    auto it = bytes_.begin() + f.offset;
    // The field is cleared first (zeros for 'I', blanks otherwise) and then gets at most its
    // length, so a longer value is cut.
    std::fill_n(it, f.length, f.type == 'I' ? 0 : ' ');
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(f.length)), it);
}

void DbfTable::Record::SetText(const std::string& field, const QString& text) {
    // Text is stored in Windows-1252 and cut to the field length by SetRaw.
    const QByteArray b = Cp1252Encode(text);
    table_->Field(field);  // throws for an unknown field
    SetRaw(table_->FieldIndex(field), std::string(b.constData(), static_cast<std::size_t>(b.size())));
}

void DbfTable::Record::SetInteger(const std::string& field, std::optional<std::int64_t> value) {
    const int idx = table_->FieldIndex(field);
    const auto& f = table_->Field(field);
    // No value clears the field: zeros for 'I', which DecodeInteger reads back as no value, and
    // blanks for the other types.
    if (!value) return SetRaw(idx, {});
    if (f.type == 'I') {
        if (*value < INT32_MIN || *value > INT32_MAX)
            throw DbfError("value " + std::to_string(*value) + " does not fit field " + f.name);
        // E.g. -1 becomes 0x7FFFFFFF and 5 becomes 0x80000005, written high byte first.
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(*value)) ^ 0x80000000u;
        std::string b{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                      static_cast<char>(v)};
        return SetRaw(idx, b);
    }
    std::string digits = std::to_string(*value);
    // Numeric fields get their decimals as zeros and are right-aligned: 42 in an 8-wide field with
    // 2 decimals is "   42.00".
    if (f.decimals > 0) digits += "." + std::string(static_cast<std::size_t>(f.decimals), '0');
    if (digits.size() > static_cast<std::size_t>(f.length))
        throw DbfError("value " + std::to_string(*value) + " does not fit field " + f.name);
    SetRaw(idx, std::string(static_cast<std::size_t>(f.length) - digits.size(), ' ') + digits);
}

void DbfTable::Record::SetDate(const std::string& field, std::optional<Date> d) {
    const int idx = table_->FieldIndex(field);
    table_->Field(field);
    if (!d) return SetRaw(idx, {});
    char buf[16];
    // Written as year, month and day digits; the modulo keeps each part to its width, so buf
    // cannot overflow.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year % 10000, d->month % 100, d->day % 100);
    SetRaw(idx, buf);
}

QString DbfTable::Record::Text(const std::string& field) const {
    const auto& f = table_->Field(field);
    return DecodeText(f, bytes_.data() + f.offset);
}

std::optional<std::int64_t> DbfTable::Record::Integer(const std::string& field) const {
    const auto& f = table_->Field(field);
    return DecodeInteger(f, bytes_.data() + f.offset);
}

// ---- writing ----------------------------------------------------------------

void DbfTable::WriteHeaderCountAndDate(int fd, std::uint32_t count) {
    // Rewrites header bytes 1 to 7 in one write: today's date and the row count, little-endian.
    const Date today = Today();
    std::uint8_t h[8] = {static_cast<std::uint8_t>(today.year - 1900),
                         static_cast<std::uint8_t>(today.month),
                         static_cast<std::uint8_t>(today.day),
                         0,
                         0,
                         0,
                         0,
                         0};
    WriteLE32(&h[3], count);
    WriteAll(fd, h, 7, 1, path_);
}

void DbfTable::WriteRow(int fd, std::uint32_t recno, const std::vector<std::uint8_t>& row) {
    // Record numbers start at 1, and record 1 sits right after the header.
    WriteAll(fd, row.data(), row.size(), headerSize_ + static_cast<off_t>(recno - 1) * recordSize_, path_);
}

std::uint32_t DbfTable::Append(Record record, const std::function<void(DbfTable&, Record&)>& prepare, bool rereadAll) {
    Fd fd(path_, O_RDWR);
    FileLock lock(fd.get());
    LoadFrom(fd.get(), !rereadAll);  // the count and rows as they are now, under the lock
    if (prepare) {
        // While prepare runs, lockedFd_ names the locked descriptor so RereadRows and RereadAll
        // can read under the lock; the guard resets it to -1 even if prepare throws.
        lockedFd_ = fd.get();
        struct Unlocked {
            int& fd;
            ~Unlocked() { fd = -1; }
        } unlocked{lockedFd_};
        prepare(*this, record);
    }
    std::vector<std::uint8_t> row = record.Bytes();
    // Short records are padded with blanks, and the flag byte is always set to not deleted.
    row.resize(static_cast<std::size_t>(recordSize_), ' ');
    row[0] = ' ';
    const std::uint32_t recno = count_ + 1;
    const RowChange change{RowChange::Appended, recno, {}, row};
    // Nothing has been written yet, so a throw from the before hook leaves the file unchanged.
    if (hooks_.before) hooks_.before(*this, change);
    // Row and end-of-file marker first, then the header's count: a reader
    // never counts a row that is not there yet.
    std::vector<std::uint8_t> out = row;
    out.push_back(kEndOfFile);
    // Written at the old end of the rows, over the previous end-of-file marker.
    WriteAll(fd.get(), out.data(), out.size(), headerSize_ + static_cast<off_t>(count_) * recordSize_, path_);
    WriteHeaderCountAndDate(fd.get(), recno);
    if (durable_ && ::fdatasync(fd.get()) < 0) throw DbfError(SysError("cannot write", path_));
    rows_.insert(rows_.end(), row.begin(), row.end());
    count_ = recno;
    lastUpdate_ = Today();
    if (hooks_.after) hooks_.after(*this, change);
    return recno;
}

void DbfTable::RereadRows(const std::vector<std::uint32_t>& recnos) {
    // A second descriptor of the file would drop the lock when closed: the
    // locked one is read.
    if (lockedFd_ < 0) throw DbfError("rows are read again only under the table's lock: " + path_);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(recordSize_));
    bool changed = false;
    for (const std::uint32_t recno : recnos) {
        // Numbers outside 1 to the count are skipped.
        if (recno < 1 || recno > count_) continue;
        if (!ReadAll(lockedFd_, row.data(), row.size(), headerSize_ + static_cast<off_t>(recno - 1) * recordSize_))
            throw DbfError(SysError("cannot read", path_));
        std::uint8_t* held = rows_.data() + static_cast<std::size_t>(recno - 1) * recordSize_;
        // Only rows that differ from the held copy raise the generation.
        if (std::memcmp(held, row.data(), row.size()) == 0) continue;
        std::memcpy(held, row.data(), row.size());
        changed = true;
    }
    if (changed) ++generation_;
}

void DbfTable::RereadAll() {
    // Reloads through the locked descriptor; the held rows are not kept.
    if (lockedFd_ < 0) throw DbfError("rows are read again only under the table's lock: " + path_);
    LoadFrom(lockedFd_);
}

void DbfTable::Update(std::uint32_t recno, const Record& record) {
    Fd fd(path_, O_RDWR);
    FileLock lock(fd.get());
    LoadFrom(fd.get(), true);
    Row(recno);
    // The row as it is on disk now: another workstation may have changed it
    // since we read it, and the index holds its keys.
    RowChange change{RowChange::Updated, recno, std::vector<std::uint8_t>(static_cast<std::size_t>(recordSize_)), {}};
    if (!ReadAll(fd.get(), change.oldRow.data(), change.oldRow.size(),
                 headerSize_ + static_cast<off_t>(recno - 1) * recordSize_))
        throw DbfError(SysError("cannot read", path_));
    std::vector<std::uint8_t> row = record.Bytes();
    row.resize(static_cast<std::size_t>(recordSize_), ' ');
    // The deletion flag comes from disk, so Update neither deletes nor restores a row.
    row[0] = change.oldRow[0];
    change.newRow = row;
    if (hooks_.before) hooks_.before(*this, change);
    WriteRow(fd.get(), recno, row);
    // The count is unchanged; the call refreshes the last-update date.
    WriteHeaderCountAndDate(fd.get(), count_);
    if (durable_ && ::fdatasync(fd.get()) < 0) throw DbfError(SysError("cannot write", path_));
    std::copy(row.begin(), row.end(), rows_.begin() + static_cast<std::ptrdiff_t>(recno - 1) * recordSize_);
    ++generation_;
    lastUpdate_ = Today();
    if (hooks_.after) hooks_.after(*this, change);
}

// Lets fn see the table as it is under the lock, which is held until fn returns.
void DbfTable::WithLock(const std::function<void(const DbfTable&)>& fn) {
    Fd fd(path_, O_RDWR);
    FileLock lock(fd.get());
    LoadFrom(fd.get(), true);
    fn(*this);
}

void DbfTable::MarkDeleted(std::uint32_t recno) {
    Fd fd(path_, O_RDWR);
    FileLock lock(fd.get());
    LoadFrom(fd.get(), true);
    const std::uint8_t* old = Row(recno);
    const RowChange change{RowChange::Deleted, recno, std::vector<std::uint8_t>(old, old + recordSize_), {}};
    if (hooks_.before) hooks_.before(*this, change);
    const std::uint8_t star = '*';
    // Only the flag byte is written; the row stays in place and in the count.
    WriteAll(fd.get(), &star, 1, headerSize_ + static_cast<off_t>(recno - 1) * recordSize_, path_);
    WriteHeaderCountAndDate(fd.get(), count_);
    if (durable_ && ::fdatasync(fd.get()) < 0) throw DbfError(SysError("cannot write", path_));
    rows_[static_cast<std::size_t>(recno - 1) * recordSize_] = '*';
    ++generation_;
    lastUpdate_ = Today();
    if (hooks_.after) hooks_.after(*this, change);
}

void DbfTable::Sync() {
    Fd fd(path_, O_RDWR);
    // Flushes what any descriptor wrote to the file, so a table that is not durable can still be
    // forced to disk later.
    if (::fdatasync(fd.get()) < 0) throw DbfError(SysError("cannot write", path_));
}

}  // namespace zorv::dbf
