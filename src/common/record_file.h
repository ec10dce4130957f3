#pragma once
// Whole-file writes that cannot leave a torn file behind, and whole-record
// reads that refuse a file of the wrong size.
//
// A write goes to a hidden temporary file in the target's folder
// (".<name>.partial-XXXXXX"), is flushed to the disk, and is then renamed
// over the target; the folder is flushed too. A crash or a full disk
// therefore leaves either the old file or the new one, never a mixture. A
// replaced file keeps its permissions.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

namespace zorv {

struct AtomicWriteHooks {
    // Called with the temporary file's path once it is written and flushed,
    // before the rename. Returning false stops there as a crash would: the
    // temporary file stays, the target is untouched, the write reports false.
    std::function<bool(const QString& tempPath)> beforeRename;
};

bool WriteFileAtomically(const QString& path, const char* data, std::size_t size,
                         const AtomicWriteHooks* hooks = nullptr);
inline bool WriteFileAtomically(const QString& path, const QByteArray& bytes, const AtomicWriteHooks* hooks = nullptr) {
    return WriteFileAtomically(path, bytes.constData(), static_cast<std::size_t>(bytes.size()), hooks);
}

// Copies a file the same way (streamed; the copy replaces `to` in one step).
bool CopyFileAtomically(const QString& from, const QString& to, const AtomicWriteHooks* hooks = nullptr);

// True for the leftover temporary files of an interrupted write.
bool IsPartialWriteName(const QString& fileName);

enum class RecordReadStatus { Ok, CannotOpen, WrongSize };
// Reads a file that must hold exactly `size` bytes into `out`; `out` is
// untouched unless the status is Ok.
RecordReadStatus ReadRecordFile(const QString& path, void* out, std::size_t size);

}  // namespace zorv
