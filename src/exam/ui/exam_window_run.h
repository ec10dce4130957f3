#pragma once
// The exam the exam window runs, as the exam start hands it over.

#include <QString>
#include <functional>

#include "exam/exam_session.h"
#include "exam/in_exam_records.h"

namespace zorv {

class SnapshotPrintSink;
class Sound;
struct ErgometerState;
struct ExamHeader;
struct ExamResults;
struct SystemConfig;

struct ExamWindowRun {
    ErgometerState& ergometer;  // persists between exams
    Sound& sound;
    ExamSettings settings{};
    ExamSetup setup{};
    // The configuration file read again (the exercise's "AUTO" box and its
    // reload); empty: the settings above.
    std::function<ExamSettings()> settingsFromFile{};
    // The in-exam records the window keeps (snapshots, marks, graph points,
    // pressures, freeze, the print queue) on the exam in memory; without a
    // header the record commands do nothing.
    ExamHeader* header = nullptr;
    ExamResults* results = nullptr;
    InExamSettings recordSettings{};
    std::function<void()> saveRecords{};   // writes TMP\ROS.001 and TMP\RES.001
    SnapshotPrintSink* printer = nullptr;  // the register prints; nullptr: no print thread
    bool printDuringExam = true;           // ImpRegDurExame = 0
    QString maintenanceFile{};             // host path of the treadmill maintenance counter
    QString patientLine{};                 // patient, age, weight, physician for the header strip
    QString logoFile{};                    // host path of the clinic logo; empty: none
    // The configuration in memory: "AUTO" and "Bip" hold there until the
    // program ends (never written to the file). May be nullptr.
    SystemConfig* config = nullptr;
    // The window's first activation, once the session runs (the remote
    // monitor starts here), and its close before the link stops (the final
    // status goes out here).
    std::function<void(const ExamSession&)> activated{};
    std::function<void(const ExamSession&)> closing{};
    // The window closed with the exam's result (Ok after the last "Fim",
    // Cancel after " volta " from the first phase).
    std::function<void(ExamResult)> finished{};
};

}  // namespace zorv
