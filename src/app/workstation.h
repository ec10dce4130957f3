#pragma once
// The process-wide records of one running workstation. Created once in
// main() (tests create their own) and passed by reference; nothing else
// holds mutable process-wide state.

#include <memory>

#include "acquisition/leads.h"
#include "acquisition/link_settings.h"
#include "analysis/exercise_parameters.h"
#include "config/system_config.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "common/paths.h"
#include "common/ui_text.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "link/beat_log.h"
#include "link/commands.h"
#include "link/link_core.h"
#include "protocols/protocol_files.h"
#include "lists/reference_lists.h"

namespace zorv {

class Clock;
class ErrorDisplay;
class Sleeper;
class Sound;

// The platform services a workstation runs on.
struct Services {
    Clock& clock;
    Sleeper& sleeper;
    ErrorDisplay& errors;
    Sound& sound;
};

class Workstation : public LinkCore {
  public:
    Workstation(Services services, PathMap paths);
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    Services services;
    PathMap paths;

    // Configuration and the interface texts of its language.
    SystemConfig config{};
    CurrentUiTexts texts;

    // Amplifier link: link, stores, exam, beatLog, parser, protocol (LinkCore).
    ErgometerState ergometer;

    // Lead settings and the display state of the exam window.
    LeadDisplayState leads;
    // The amplifier settings the exam window sends and re-sends after every
    // recovery; the configuration dialog keeps its Y criterion and 13th lead
    // current.
    LinkSettings linkSettings{protocol, leads, services.sleeper};

    // The exam in memory and the patient database.
    ProtocolState protocols;  // programmed treadmill and cycle protocols (window thread)

    ExamHeader header{};
    ExamResults results{};
    // The exercise-test parameters: kept for the whole run, never cleared
    // between exams (window thread).
    ExerciseParameters exerciseParameters;
    ExamArchiveState archive;  // current exam folder, review flag, exam numbers
    PatientDatabase db;
    int currentPatient = 0;  // IdPaciente used by saves and exam starts

    // The reference lists (health plans, medications, physicians, rhythms),
    // one model per file shared by every window that offers it.
    ReferenceLists lists{paths, texts};
};

}  // namespace zorv
