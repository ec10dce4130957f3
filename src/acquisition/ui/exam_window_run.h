#pragma once
// The exam the exam window runs, as the exam start hands it over.

#include <QString>
#include <functional>

#include "exam/exam_session.h"

namespace zorv {

class Sound;
struct ErgometerState;
struct SystemConfig;

struct ExamWindowRun {
    ErgometerState& ergometer;  // persists between exams
    Sound& sound;
    ExamSettings settings;
    ExamSetup setup;
    // The configuration file read again (the exercise's "AUTO" box and its
    // reload); empty: the settings above.
    std::function<ExamSettings()> settingsFromFile;
    InExamRecordsPort* records = nullptr;  // nullptr: record commands do nothing
    QString maintenanceFile;               // host path of the treadmill maintenance counter
    QString patientLine;                   // patient, age, weight, physician for the header strip
    QString logoFile;                      // host path of the clinic logo; empty: none
    // The configuration in memory: "AUTO" and "Bip" hold there until the
    // program ends (never written to the file). May be nullptr.
    SystemConfig* config = nullptr;
    // The window closed with the exam's result (Ok after the last "Fim",
    // Cancel after " volta " from the first phase).
    std::function<void(ExamResult)> finished;
};

}  // namespace zorv
