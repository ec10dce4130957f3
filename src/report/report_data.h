#pragma once
// What the page renderer draws from: one snapshot (header and samples), the
// print settings taken from the configuration record, and where an exam's
// files lie (the working set TMP or a saved exam folder).

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/byte_record.h"
#include "exam/snapshot_record.h"

namespace zorv {
struct SystemConfig;
class PathMap;
}  // namespace zorv

namespace zorv::report {

constexpr int kLeads = 13;

// A snapshot file TMP\EXM.nnn in memory: the 8084-byte header and 13 x 1500
// samples per lead in display order.
using SnapshotData = zorv::SnapshotFile;

// Reads a snapshot file. False when the file cannot be opened; a short file
// fills what it holds and leaves the rest as it was (the page is then drawn
// with whatever the buffers hold).
bool LoadSnapshot(const QString& path, SnapshotData& s);
// Writes a whole snapshot file (47 084 bytes); used to build fixtures.
bool WriteSnapshot(const QString& path, const SnapshotData& s);

#pragma pack(push, 1)
// Header of a stand-alone record TMP\mm_ss.RGA: 616 bytes, then 13 blocks of
// 2250 samples in file order D01..D13 (lead positions 0..12).
struct RgaHeader {
    char NomesDeriv[16][5];      // lead names of positions 0..12
    std::int16_t Ganho[16];      // 1 "2N", 2 "N", 4 "N/2" per file D01..D13
    std::uint16_t Minuto;        // start of the window
    std::uint16_t Segundo;
    char Rotulo[14];             // stage label of the mark; first byte 0 = no mark
    char MarcaMin[3];
    char MarcaSeg[3];
    char MarcaFC[4];
    char MarcaPS[4];
    char MarcaPD[4];
    char Livre148[468];
};
#pragma pack(pop)
ZORV_RECORD_SIZE(RgaHeader, 616);
ZORV_FIELD(RgaHeader, NomesDeriv, 0, 80);
ZORV_FIELD(RgaHeader, Ganho, 80, 32);
ZORV_FIELD(RgaHeader, Minuto, 112, 2);
ZORV_FIELD(RgaHeader, Segundo, 114, 2);
ZORV_FIELD(RgaHeader, Rotulo, 116, 14);
ZORV_FIELD(RgaHeader, MarcaMin, 130, 3);
ZORV_FIELD(RgaHeader, MarcaSeg, 133, 3);
ZORV_FIELD(RgaHeader, MarcaFC, 136, 4);
ZORV_FIELD(RgaHeader, MarcaPS, 140, 4);
ZORV_FIELD(RgaHeader, MarcaPD, 144, 4);
ZORV_FIELD(RgaHeader, Livre148, 148, 468);

constexpr int kSegmentSamples = 2250;
struct SegmentData {
    RgaHeader header{};
    std::int16_t samples[kLeads][kSegmentSamples]{};
};
// Reads a .RGA file; a short file fills what it holds. False when it cannot be opened.
bool LoadSegment(const QString& path, SegmentData& s);
bool WriteSegment(const QString& path, const SegmentData& s);

// Print settings from the configuration record.
struct ReportSettings {
    bool letter = false;        // Papel 1
    bool blackWhite = false;    // Impressao 1
    bool longOnePage = false;   // PaginasLongo 1
    bool timeInFooter = false;  // Paginas 1: time of printing instead of the page number
    bool birthDate = false;     // DNReg 1
    bool speedKmh = false;      // UnVel 1
    bool skipCover = false;     // ImpFolhaRosto 1
    int deriv13 = 0;            // Deriv13
    QString version = QStringLiteral("VS 6");  // Versao
    QString user;               // Usuario
    QString logoHostPath;       // Logo mapped to the host; empty or missing = no logo
    // Stage label shown in km/h (UnVel 1); unchanged when not set.
    std::function<QString(const QString&)> stageToKmh;
};
ReportSettings SettingsFromConfig(const SystemConfig& config, const PathMap& paths);

// The files of one exam: the working set (ROS.001, RES.001, EXM.nnn) or a
// saved exam folder (<n>.ROS, <n>.RES, <n>_nnn.ZRV, GRAVA.Dnn, *.RGA).
struct ExamFiles {
    QString folder;
    QString headerPath;
    QString resultsPath;
    bool workingSet = true;
    QString examNumberStem;  // exam folder: the name stem of its files
    QString SnapshotPath(int n) const;
    QString RecordingPath(int file) const;  // file 1..13 (GRAVA.D01..D13)
    QStringList SegmentPaths() const;       // *.RGA in name order
};
// Finds the exam in a folder; nullopt when the folder holds none.
std::optional<ExamFiles> FindExamFiles(const QString& folder);

}  // namespace zorv::report
