#pragma once
// Protocol files in C:\ZORVDAT: the programmed protocols offered at set-up
// (PROTPROG.DAT, PRPRGBIC.DAT) and the three libraries of saved protocols
// (<ident>.PRP treadmill, <ident>.PPB cycle, <ident>.POE other exam), plus
// the process-wide protocol state built from them.

#include <QString>
#include <QStringList>
#include <cstddef>

#include "common/paths.h"
#include "protocols/cycle_protocols.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {

inline constexpr const char* kProtProgPath = "C:\\ZORVDAT\\PROTPROG.DAT";
inline constexpr const char* kProtBicPath = "C:\\ZORVDAT\\PRPRGBIC.DAT";

// The programmed records and the tables derived from them; they live for the
// whole run and change only through the editors (window thread only).
struct ProtocolState {
    ProgrammedProtocol treadmill = DefaultProgrammedProtocol();
    StageTable treadmillTable = DeriveProgrammedTable(treadmill);
    ProgrammedCycleProtocol cycle = DefaultProgrammedCycleProtocol();
    StageTable cycleTable = DeriveProgrammedCycleTable(cycle);

    void Derive() {
        treadmillTable = DeriveProgrammedTable(treadmill);
        cycleTable = DeriveProgrammedCycleTable(cycle);
    }
};

// Start-up: each file of the right size is read over the default record; a
// missing or damaged file leaves the default silently. Then derives the tables.
void LoadProgrammedProtocols(ProtocolState& state, const PathMap& paths);
// Writes the programmed record whole (one-step replace). False on failure.
bool SaveProgrammedTreadmill(const ProgrammedProtocol& p, const PathMap& paths);
bool SaveProgrammedCycle(const ProgrammedCycleProtocol& p, const PathMap& paths);

// The name part of a library record: its name field from offset 5.
QString LibraryRecordName(const char (&nome)[25]);

// One library of protocol files with a fixed extension and record size.
class ProtocolLibrary {
  public:
    enum class SaveResult { Saved, Created, Refused, Empty, Failed };

    ProtocolLibrary(const PathMap& paths, QString extension, std::size_t recordSize);

    static ProtocolLibrary Treadmill(const PathMap& paths) { return {paths, "PRP", sizeof(ProgrammedProtocol)}; }
    static ProtocolLibrary Cycle(const PathMap& paths) { return {paths, "PPB", sizeof(ProgrammedCycleProtocol)}; }
    static ProtocolLibrary OtherExam(const PathMap& paths) { return {paths, "POE", sizeof(OtherExamProtocol)}; }

    // The identifiers of the library's files (extension matched in any case,
    // the name up to that extension), sorted.
    QStringList List() const;
    // Host path of an identifier's file; "" when the identifier may not name
    // a file in the folder (reserved device name, '/', '\', "..", empty).
    QString FilePath(const QString& ident) const;
    // Reads a whole record; false (out untouched) when the file is missing,
    // unreadable or of another size.
    bool Read(const QString& ident, void* out) const;
    // Writes a whole record in one step: Refused for an identifier that may
    // not become a file name, Empty for an empty identifier, Created when the
    // file did not exist before, Saved when it replaced one, Failed otherwise.
    SaveResult Write(const QString& ident, const void* data) const;
    // Deletes an identifier's file; false when it could not be removed.
    bool Remove(const QString& ident) const;

    const QString& Extension() const { return extension_; }

  private:
    const PathMap& paths_;
    QString extension_;
    std::size_t size_;
};

}  // namespace zorv
