#include "report/report_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "config/system_config.h"
#include "common/byte_record.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "protocols/treadmill_protocols.h"

namespace zorv::report {

static_assert(sizeof(SnapshotData) == static_cast<std::size_t>(kSnapshotFileSize));

// A snapshot or segment file of the wrong size is refused whole: nothing of
// it reaches the buffers, which keep what they held.
bool LoadSnapshot(const QString& path, SnapshotData& s) {
    return ReadRecordFile(ResolveCaseInsensitive(path), &s, sizeof s) == RecordReadStatus::Ok;
}

bool WriteSnapshot(const QString& path, const SnapshotData& s) {
    return WriteFileAtomically(path, reinterpret_cast<const char*>(&s), sizeof s);
}

static_assert(sizeof(SegmentData) == 616 + 13 * 2250 * 2);

bool LoadSegment(const QString& path, SegmentData& s) {
    return ReadRecordFile(path, &s, sizeof s) == RecordReadStatus::Ok;
}

bool WriteSegment(const QString& path, const SegmentData& s) {
    return WriteFileAtomically(path, reinterpret_cast<const char*>(&s), sizeof s);
}

ReportSettings SettingsFromConfig(const SystemConfig& c, const PathMap& paths) {
    ReportSettings s;
    s.letter = c.Papel == 1;
    s.blackWhite = c.Impressao == 1;
    s.longOnePage = c.PaginasLongo == 1;
    s.timeInFooter = c.Paginas == 1;
    s.birthDate = c.DNReg == 1;
    s.speedKmh = c.UnVel == 1;
    if (s.speedKmh) s.stageToKmh = StageLabelToKmh;
    s.skipCover = c.ImpFolhaRosto == 1;
    s.deriv13 = c.Deriv13;
    s.version = FieldText(c.Versao);
    s.user = FieldText(c.Usuario);
    const QString logo = FieldText(c.Logo).trimmed();
    if (!logo.isEmpty()) s.logoHostPath = paths.ToHost(logo);
    return s;
}

QString ExamFiles::SnapshotPath(int n) const {
    const QString num = QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
    if (workingSet) return QDir(folder).filePath(QStringLiteral("EXM.") + num);
    return QDir(folder).filePath(examNumberStem + QLatin1Char('_') + num + QStringLiteral(".ZRV"));
}

QString ExamFiles::RecordingPath(int file) const {
    const QString num = QStringLiteral("%1").arg(file, 2, 10, QLatin1Char('0'));
    if (workingSet) return ResolveCaseInsensitive(QDir(folder).filePath(QStringLiteral("GRAVA.D") + num));
    return ResolveCaseInsensitive(QDir(folder).filePath(examNumberStem + QLatin1Char('_') + num + QStringLiteral(".GCA")));
}

QStringList ExamFiles::SegmentPaths() const {
    const QDir dir(folder);
    QStringList out;
    for (const QString& name : dir.entryList({QStringLiteral("*.RGA"), QStringLiteral("*.rga")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    out.removeDuplicates();
    return out;
}

std::optional<ExamFiles> FindExamFiles(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return std::nullopt;
    ExamFiles e;
    e.folder = dir.absolutePath();
    const QString ros = ResolveCaseInsensitive(dir.filePath(QStringLiteral("ROS.001")));
    if (QFileInfo::exists(ros)) {
        e.workingSet = true;
        e.headerPath = ros;
        e.resultsPath = ResolveCaseInsensitive(dir.filePath(QStringLiteral("RES.001")));
        return e;
    }
    const QStringList headers = dir.entryList({QStringLiteral("*.ROS"), QStringLiteral("*.ros")}, QDir::Files, QDir::Name);
    if (headers.isEmpty()) return std::nullopt;
    e.workingSet = false;
    e.headerPath = dir.filePath(headers.first());
    e.examNumberStem = QFileInfo(headers.first()).completeBaseName();
    e.resultsPath = ResolveCaseInsensitive(dir.filePath(e.examNumberStem + QStringLiteral(".RES")));
    return e;
}

}  // namespace zorv::report
