/*
 * Turns the records the exam set-up left into what the exam window runs with: settings copied from
 * the configuration, the set-up built from the header and set-up state, and the header strip's
 * patient line. Each function only reads its const inputs and returns a new value.
 */
#include "app/exam_window_start.h"

#include <QStringList>

#include "app/exam_setup.h"
#include "config/system_config.h"
#include "common/byte_record.h"
#include "common/cp1252.h"
#include "exam/exam_header.h"
#include "exam/ramp_header.h"

namespace zorv {

// Numeric flags become booleans by a non-zero test, except the long automatic snapshot, which
// holds only when TipoRegAuto is 0.
ExamSettings ExamSettingsFromConfig(const SystemConfig& c) {
    ExamSettings s;
    s.controlMode = c.ControleEsteira;
    s.model = c.TipoEsteira;
    s.autoSnapshotEffort = c.RegAutoEsforco != 0;
    s.recoverySchedule = c.RegAutoApos;
    s.autoSnapshotLong = c.TipoRegAuto == 0;
    s.speedKmh = c.UnVel != 0;
    s.modop = c.Modop;
    s.qrsBeep = c.Bip != 0;
    return s;
}

ExamSetup ExamSetupFromRecords(const ExamHeader& h, const ExamSetupState& state) {
    ExamSetup setup;
    setup.examKind = h.Tipo;
    setup.protocol = std::string(FieldBytes(h.Protocolo));
    setup.title = std::string(FieldBytes(h.Titulo));
    setup.table = state.table;
    setup.labels = state.labels;
    setup.fcSubmaxima = static_cast<int>(LenientToLong(FieldBytes(h.FCSubmaxima)));
    setup.fcMaxima = static_cast<int>(LenientToLong(FieldBytes(h.FCMaxima)));
    // Phase 3 is Recovery, so only a set-up left in that phase reopens the window in Recovery.
    setup.reenterRecovery = state.phase == 3;
    // A ramp runs the plan its planner left in the header.
    if (setup.protocol.starts_with("RAMPA") && HeaderHasRampPlan(h))
        setup.ramp = RampInputsFromHeader(h, setup.protocol, 0);
    return setup;
}

// Trimmed parts joined by three blanks: name, age 58 and weight 71 give "NAME   58 a   71 kg"; an
// empty header gives "".
QString ExamPatientLine(const ExamHeader& h) {
    QStringList parts;
    const QString name = FieldText(h.Paciente).trimmed();
    const QString age = FieldText(h.Idade).trimmed();
    const QString weight = FieldText(h.Peso).trimmed();
    const QString physician = FieldText(h.Responsavel).trimmed();
    if (!name.isEmpty()) parts << name;
    if (!age.isEmpty()) parts << age + QStringLiteral(" a");
    if (!weight.isEmpty()) parts << weight + QStringLiteral(" kg");
    if (!physician.isEmpty()) parts << physician;
    return parts.join(QStringLiteral("   "));
}

}  // namespace zorv
