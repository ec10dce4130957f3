#include "protocols/protocol_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "common/record_file.h"

namespace zorv {

void LoadProgrammedProtocols(ProtocolState& state, const PathMap& paths) {
    ReadRecordFile(ResolveCaseInsensitive(paths.ToHost(QString::fromLatin1(kProtProgPath))), &state.treadmill,
                   sizeof state.treadmill);
    ReadRecordFile(ResolveCaseInsensitive(paths.ToHost(QString::fromLatin1(kProtBicPath))), &state.cycle,
                   sizeof state.cycle);
    state.Derive();
}

bool SaveProgrammedTreadmill(const ProgrammedProtocol& p, const PathMap& paths) {
    return WriteFileAtomically(ResolveCaseInsensitive(paths.ToHost(QString::fromLatin1(kProtProgPath))),
                               reinterpret_cast<const char*>(&p), sizeof p);
}

bool SaveProgrammedCycle(const ProgrammedCycleProtocol& p, const PathMap& paths) {
    return WriteFileAtomically(ResolveCaseInsensitive(paths.ToHost(QString::fromLatin1(kProtBicPath))),
                               reinterpret_cast<const char*>(&p), sizeof p);
}

QString LibraryRecordName(const char (&nome)[25]) { return Cp1252Decode(FieldBytes(nome + 5, sizeof nome - 5)); }

ProtocolLibrary::ProtocolLibrary(const PathMap& paths, QString extension, std::size_t recordSize)
    : paths_(paths), extension_(std::move(extension)), size_(recordSize) {}

QStringList ProtocolLibrary::List() const {
    const QDir dir(ResolveCaseInsensitive(paths_.ToHost(QStringLiteral("C:\\ZORVDAT"))));
    QStringList out;
    const QString suffix = QLatin1Char('.') + extension_;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files)) {
        const QString name = fi.fileName();
        if (!name.endsWith(suffix, Qt::CaseInsensitive) || IsPartialWriteName(name)) continue;
        const QString ident = name.left(name.size() - suffix.size());
        if (!ident.isEmpty() && !out.contains(ident)) out << ident;
    }
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return out;
}

QString ProtocolLibrary::FilePath(const QString& ident) const {
    if (!IsAcceptableFileName(ident)) return {};
    const QString folder = ResolveCaseInsensitive(paths_.ToHost(QStringLiteral("C:\\ZORVDAT")));
    return ResolveCaseInsensitive(folder + QLatin1Char('/') + ident + QLatin1Char('.') + extension_);
}

bool ProtocolLibrary::Read(const QString& ident, void* out) const {
    const QString path = FilePath(ident);
    return !path.isEmpty() && ReadRecordFile(path, out, size_) == RecordReadStatus::Ok;
}

ProtocolLibrary::SaveResult ProtocolLibrary::Write(const QString& ident, const void* data) const {
    if (ident.isEmpty()) return SaveResult::Empty;
    const QString path = FilePath(ident);
    if (path.isEmpty()) return SaveResult::Refused;
    const bool existed = QFileInfo::exists(path);
    if (!WriteFileAtomically(path, static_cast<const char*>(data), size_)) return SaveResult::Failed;
    return existed ? SaveResult::Saved : SaveResult::Created;
}

bool ProtocolLibrary::Remove(const QString& ident) const {
    const QString path = FilePath(ident);
    return !path.isEmpty() && QFile::remove(path);
}

}  // namespace zorv
