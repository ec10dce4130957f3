/*
 * Tests the exam setup layer: the start and maintenance checks, the field rules for dates, times,
 * names and memos, the phrase library, the Advance functions that move form fields into the
 * workstation header and results, the order of windows in the exam loop, and whole RunExam runs.
 * Bench builds a temporary directory tree and a Workstation with a manual clock, recording error
 * display and recording sound. Context() gathers the workstation's parts and the bench's own
 * ExamSetupState into the SetupContext that every Advance call reads and writes. Loop tests drive
 * RunExamLoop through a Script that logs each next step and answers from a queue. The RunExam
 * tests let steps with no window pass straight on.
 */
#include "app/exam_setup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "acquisition/recording.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "protocols/cycle_protocols.h"
#include "protocols/protocol_files.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// Owns one temporary workstation per test. Its members are destroyed in reverse order, so the
// Workstation goes before the temporary directory is removed.
struct Bench {
    // The TMP and ZORVDAT directories are created before the Workstation is built on them; later
    // tests write phrase files to ZORVDAT and look for recordings under TMP.
    Bench() {
        start = root.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(root.path() + QStringLiteral("/C/ZORVDAT"));
        // The one ManualClock fills both clock slots of Services.
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(root.path(), start));
    }
    // The tests change state.mode and config after taking a context, and the results change with
    // them, so the context sees later changes to these. The trailing empty member is the
    // rampPlanner, which stays unset unless a test assigns it.
    SetupContext Context() {
        return SetupContext{ws->header, ws->results, state, ws->config, ws->protocols, ws->texts, ws->paths, {}};
    }
    QTemporaryDir root;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    ExamSetupState state;
    // Passed to ExamStartEnvironment; the run tests check that it is no longer recording once
    // RunExam returns.
    RecordingFiles recording;
};

// Returns fields that pass every exercise check. The cases break one field at a time, and the date
// 13/12/26 is stored as 131226.
SetupFields GoodExercise() {
    SetupFields f;
    f.ExameN = QStringLiteral("0000000013");
    f.Paciente = QStringLiteral("JOSE DA SILVA");
    f.Idade = QStringLiteral("40");
    f.Peso = QStringLiteral("80");
    f.Data = QStringLiteral("13/12/26");
    f.Hora = QStringLiteral("21:40");
    f.Responsavel = QStringLiteral("Dra. Ana");
    f.Individuo = QStringLiteral("Sedentario");
    f.Ergometro = QStringLiteral("Esteira");
    f.Protocolo = QStringLiteral("Bruce");
    f.Temperatura = QStringLiteral("20");
    return f;
}

// Each row gives disk units, the amplifier program flag, the database flag and the patient id,
// followed by the expected text number; 0 means every check passed. 49 units fails the disk check
// and 50 passes. With the database off, patient 0 passes, yet 10 units still fails first.
TEST(ExamSetup_StartChecks, FirstFailureInOrderDiskAmplifierPatient) {
    struct Case {
        std::int64_t units;
        bool program, db;
        int patient, text;
    } cases[] = {
        {49, false, true, 0, 31},  // every check fails: disk space first
        {50, false, true, 0, 35},  // then the amplifier program
        {50, true, true, 0, 645},  // then the registered patient
        {50, true, true, 7, 0},    //
        {50, true, false, 0, 0},   // without the database no patient is needed
        {10, true, false, 3, 31},
    };
    // On failure the row's inputs are streamed so the failing case can be found.
    for (const Case& c : cases)
        EXPECT_EQ(FirstFailedStartCheck({c.units, c.program, c.db, c.patient}), c.text)
            << c.units << c.program << c.db << c.patient;
}

// The rows show that for models 0 and 4, a count at or past the lock gives 40 and a count at or
// past the warning gives 27; counts below give 0, and models 1 and 5 give 0 even past the lock.
// With warning 0, a count of 0 already warns.
TEST(ExamSetup_StartChecks, MaintenanceWarningOnlyForModels0And4) {
    struct Case {
        int model;
        long warning, lock, count;
        int text;
    } cases[] = {{0, 5, 10, 10, 40}, {4, 5, 10, 12, 40}, {0, 5, 10, 5, 27}, {0, 5, 10, 4, 0},
                 {5, 5, 10, 12, 0},  {1, 0, 100, 3, 0},  {0, 0, 100, 0, 27}};
    for (const Case& c : cases)
        EXPECT_EQ(MaintenanceWarning(c.model, {c.warning, c.lock, c.count}), c.text) << c.model << " " << c.count;
}

// In every row the maximum is 220 minus the age. The submaximum is cut, not rounded: 175 gives 148
// from 148.75, and 180 gives 152 rather than 153, as a floating product landing just under a whole
// number truncates.
TEST(ExamSetup_Rules, HeartRateTargetsTruncateTheFloatingProduct) {
    struct Case {
        int age;
        const char *max, *sub;
    } cases[] = {{40, "180", "152"}, {45, "175", "148"}, {50, "170", "144"}, {60, "160", "135"}};
    for (const Case& c : cases) {
        const HeartRateTargets t = TargetsForAge(c.age);
        EXPECT_EQ(t.maxima, QLatin1String(c.max)) << c.age;
        EXPECT_EQ(t.submaxima, QLatin1String(c.sub)) << c.age;
    }
}

// Years are two digits, and 00 counts as a leap year like 24 while 23 does not. Day 0, month 13,
// 31 April and the blank mask are all refused.
TEST(ExamSetup_Rules, DatesWithTwoDigitLeapYears) {
    struct Case {
        const char* date;
        bool valid;
    } cases[] = {{"29/02/23", false}, {"29/02/24", true}, {"29/02/00", true}, {"28/02/23", true},
                 {"31/04/24", false}, {"30/04/24", true}, {"00/01/24", false}, {"15/13/24", false},
                 {"31/12/99", true},  {"  /  /  ", false}};
    for (const Case& c : cases) EXPECT_EQ(ValidExamDate(QLatin1String(c.date)), c.valid) << c.date;
}

TEST(ExamSetup_Rules, HoursMinutesAndForbiddenCharacters) {
    // Hour and minute are checked separately on the same hh:mm text, so 24 fails only the hour and
    // 60 only the minute.
    EXPECT_TRUE(ValidHour(QStringLiteral("23:59")) && ValidMinute(QStringLiteral("23:59")));
    EXPECT_FALSE(ValidHour(QStringLiteral("24:00")));
    EXPECT_FALSE(ValidMinute(QStringLiteral("12:60")));
    EXPECT_TRUE(ValidHour(QStringLiteral("  :  ")));  // empty reads as 0
    // ValidNameText refuses an empty text and any text holding one of the characters listed;
    // digits, accented letters, spaces and an apostrophe pass.
    for (const char* bad : {"12/3", "a\\b", "a:b", "a*", "a?", "a\"", "a<", "a>", "a|", ""})
        EXPECT_FALSE(ValidNameText(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(ValidNameText(QStringLiteral("0000000013")));
    EXPECT_TRUE(ValidNameText(QStringLiteral("JOÃO D'ÁVILA")));
}

// Enter is allowed while the memo has room for another line. Three lines may grow under the
// clinical data limit but not under the medication limit, and four lines may not grow under the
// clinical one.
TEST(ExamSetup_Rules, MemoLinesAndAppendWithinTheFieldWidth) {
    EXPECT_TRUE(MemoEnterAllowed(QStringLiteral("a\nb\nc"), kClinicalDataLines));
    EXPECT_FALSE(MemoEnterAllowed(QStringLiteral("a\nb\nc\nd"), kClinicalDataLines));
    EXPECT_FALSE(MemoEnterAllowed(QStringLiteral("a\nb\nc"), kMedicationLines));
    // 283 characters fit, 284 do not; a line break is stored as CR LF.
    const QString almost(280, QLatin1Char('x'));
    EXPECT_EQ(AppendWithin(almost, QStringLiteral("abc"), kClinicalDataWidth), almost + QStringLiteral("abc"));
    EXPECT_FALSE(AppendWithin(almost, QStringLiteral("abcd"), kClinicalDataWidth));
    // The line break counts as CR LF: 280 + 2 + 2 = 284, one past the 283 that fit.
    EXPECT_FALSE(AppendWithin(almost + QLatin1Char('\n'), QStringLiteral("ab"), kClinicalDataWidth));
    // MemoBytes stores each line break as CR LF and MemoText turns it back, so the pair
    // round-trips.
    const std::string stored = MemoBytes(QStringLiteral("AAS\nDigoxina"), kMedicationWidth);
    EXPECT_EQ(stored, "AAS\r\nDigoxina");
    EXPECT_EQ(MemoText(stored), QStringLiteral("AAS\nDigoxina"));
    // An overlong text is cut to the field width in stored bytes, 212 here.
    EXPECT_EQ(MemoBytes(QString(300, QLatin1Char('m')), kMedicationWidth).size(), 212u);
}

TEST(ExamSetup_Rules, PhrasesFromTheLibrary) {
    Bench b;
    const QString zorvdat = b.root.path() + QStringLiteral("/C/ZORVDAT/");
    // ASSERT_TRUE inside the lambda only leaves the lambda, so a failed open skips the write and
    // the test goes on.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(zorvdat + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // 710 bytes: the text, CR LF between lines, zeros after it.
    QByteArray phrase = QByteArray("Dor tor\xe1""cica\r\nao esfor\xe7o");
    // Pads the text with zeros to exactly 710 bytes, so the reader must stop at the first zero.
    phrase.append(QByteArray(710 - phrase.size(), '\0'));
    write(QStringLiteral("DOR.FRP"), phrase);
    // A phrase with no zero at all, used for the length limits.
    write(QStringLiteral("LONGA.FRP"), QByteArray(710, 'x'));
    // The list's trailing empty line is dropped by PhraseFavourites.
    write(QStringLiteral("FINALIDA.LST"), "DOR\r\nLONGA\r\n\r\n");
    EXPECT_EQ(PhraseFavourites(b.ws->paths, "FINALIDA.LST"), (QStringList{"DOR", "LONGA"}));
    // An absent list file gives an empty list, not an error.
    EXPECT_TRUE(PhraseFavourites(b.ws->paths, "DADOSCLI.LST").isEmpty());
    EXPECT_EQ(ReadPhrase(b.ws->paths, QStringLiteral("DOR")), QStringLiteral("Dor torácica\nao esforço"));
    // A lowercase name still finds DOR.FRP.
    EXPECT_EQ(ReadPhrase(b.ws->paths, QStringLiteral("dor")), QStringLiteral("Dor torácica\nao esforço"));
    // By default a phrase is cut to 354 characters; the explicit limit below lets 425 through.
    EXPECT_EQ(ReadPhrase(b.ws->paths, QStringLiteral("LONGA"))->size(), 354);
    // The conclusions of a resting ECG take up to 425 characters of a phrase.
    EXPECT_EQ(ReadPhrase(b.ws->paths, QStringLiteral("LONGA"), 425)->size(), 425);
    // LPT1.FRP really exists, so the refusal of LPT1 below comes from the name and not from an
    // absent file.
    write(QStringLiteral("LPT1.FRP"), phrase);
    // Refused: an absent file, device names in any case, path separators, a parent reference, an
    // empty name and a nine-character name.
    for (const char* bad : {"NADA", "CON", "../DOR", "a/b", "", "NOVEMUITO", "LPT1", "lpt1", "Com9", "CLOCK$"})
        EXPECT_FALSE(ReadPhrase(b.ws->paths, QString::fromLatin1(bad))) << bad;

    // Mode 0 adds the phrase and mode 1 replaces the text. In a multi-line box the phrase goes on
    // a new line, except in an empty box. In a one-line box the parts are joined with spaces and
    // the phrase's line breaks become spaces. The result is then cut to the width: "abcdef g" is
    // the first 8 of "abcdef ghij".
    struct Case {
        const char *text, *phrase;
        int mode;
        bool multi;
        int width;
        const char* result;
    } cases[] = {
        {"Angina", "Dor\nao esforço", 0, true, 283, "Angina\nDor\nao esforço"},  // after the last line
        {"Angina", "Dor", 1, true, 283, "Dor"},                                 // replaces
        {"", "Dor", 0, true, 283, "Dor"},
        {"Check-up", "Dor\nao esforço", 0, false, 70, "Check-up Dor ao esforço"},  // a one-line box
        {"abcdef", "ghij", 0, false, 8, "abcdef g"},                            // cut to the width
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyPhrase(QString::fromUtf8(c.text), QString::fromUtf8(c.phrase), c.mode, c.multi, c.width),
                  QString::fromUtf8(c.result))
            << c.text << "/" << c.phrase;
}

// AdvancePatientData checks the date, hour, minute, exam number and patient name, in that order.
// It reports the first failure with its text and the field to focus; hour and minute errors both
// focus Hora.
TEST(ExamSetup_PatientData, ChecksInOrderWithTheFocusOnTheField) {
    Bench b;
    b.state.kind = kRestingEcg;
    SetupContext ctx = b.Context();
    struct Case {
        const char *exame, *paciente, *data, *hora;
        int text;
        const char* field;
    } cases[] = {
        {"12/3", "ANA", "29/02/23", "10:00", 221, "Data"},  // the date comes first
        {"12/3", "ANA", "29/02/24", "25:00", 222, "Hora"},
        {"12/3", "ANA", "29/02/24", "10:61", 223, "Hora"},
        {"12/3", "ANA", "29/02/24", "10:00", 217, "ExameN"},
        {"123", "A/NA", "29/02/24", "10:00", 218, "Paciente"},
        {"123", "ANA", "29/02/24", "10:00", 0, ""},
    };
    // The cases share one context, and only the last one passes, so the header values checked
    // after the loop come from it alone.
    for (const Case& c : cases) {
        SetupFields f;
        f.ExameN = QString::fromLatin1(c.exame);
        f.Paciente = QString::fromLatin1(c.paciente);
        f.Data = QString::fromLatin1(c.data);
        f.Hora = QString::fromLatin1(c.hora);
        const SetupCheck check = AdvancePatientData(f, ctx);
        EXPECT_EQ(check.ok, c.text == 0) << c.exame << c.data;
        if (c.text) {
            EXPECT_EQ(check.message, b.ws->texts.Text(c.text));
        }
        EXPECT_EQ(check.field, QLatin1String(c.field));
    }
    // The last case stored the date as six digits and the time.
    EXPECT_EQ(FieldText(b.ws->header.Data), QStringLiteral("290224"));
    EXPECT_EQ(FieldText(b.ws->header.Hora), QStringLiteral("10:00"));
}

TEST(ExamSetup_ExerciseData, ChecksAndStageTable) {
    Bench b;
    b.state.kind = kExerciseTest;
    SetupContext ctx = b.Context();
    struct Case {
        const char* field;
        const char* value;
        int text;
    } cases[] = {{"ExameN", "1/2", 217}, {"Paciente", "", 218},        {"Idade", "", 219},
                 {"Peso", "0", 220},    {"Data", "29/02/23", 221},    {"Hora", "24:00", 222},
                 {"Responsavel", "", 679}};
    for (const Case& c : cases) {
        SetupFields f = GoodExercise();
        // Sets the field named by the row on an otherwise passing set, so each row's failure comes
        // from that field alone.
        SetSetupField(f, QLatin1String(c.field), QLatin1String(c.value));
        const SetupCheck check = AdvanceExerciseData(f, ctx);
        EXPECT_FALSE(check.ok) << c.field;
        EXPECT_EQ(check.message, b.ws->texts.Text(c.text)) << c.field;
        EXPECT_EQ(check.field, QLatin1String(c.field));
    }
    // A concluded exam under review needs no responsible physician.
    b.state.mode = kSetupReview;
    SetupFields f = GoodExercise();
    f.Responsavel.clear();
    EXPECT_TRUE(AdvanceExerciseData(f, ctx).ok);
    // Back to the new-exam mode for the checks that follow.
    b.state.mode = kSetupNew;

    // A passing run writes the results and the stage table: Esteira gives TipoErgometro 2, and
    // Bruce gives 7 stages.
    ASSERT_TRUE(AdvanceExerciseData(GoodExercise(), ctx).ok);
    EXPECT_EQ(b.ws->results.TipoErgometro, 2);
    EXPECT_EQ(b.ws->results.GrupoVO2, 2);  // "Sedentario"
    EXPECT_EQ(b.state.labels.Text(0), QStringLiteral("1.7MPH-10.0%"));
    EXPECT_EQ(b.state.table.count, 7);
    // The header keeps text 208 from the workstation's texts, not the typed value.
    EXPECT_EQ(FieldText(b.ws->header.Ergometro), b.ws->texts.Text(208));
    EXPECT_EQ(FieldText(b.ws->header.Data), QStringLiteral("131226"));
    // A temperature left empty is stored as 20 degrees.
    f = GoodExercise();
    f.Temperatura.clear();
    ASSERT_TRUE(AdvanceExerciseData(f, ctx).ok);
    EXPECT_EQ(FieldText(b.ws->header.Temperatura), QStringLiteral("20"));

    // A name that matches no protocol: a free protocol, no stages.
    f = GoodExercise();
    f.Protocolo = QStringLiteral("Caminhada livre");
    f.Individuo = QStringLiteral("Ativo");
    ASSERT_TRUE(AdvanceExerciseData(f, ctx).ok);
    // Ativo gives group 5. The stage table left with 7 Bruce stages by the previous run is
    // emptied, so each advance rebuilds it.
    EXPECT_EQ(b.ws->results.GrupoVO2, 5);
    EXPECT_EQ(b.state.table.count, 0);
    EXPECT_EQ(b.state.labels.Text(0), QString());
}

// A RAMPA protocol is refused with text 576 under ControleEsteira 1. Under 2 it needs a height,
// then a planner that accepts.
TEST(ExamSetup_ExerciseData, RampNeedsAutomaticControlHeightAndThePlanner) {
    Bench b;
    b.state.kind = kExerciseTest;
    SetupContext ctx = b.Context();
    SetupFields f = GoodExercise();
    f.Protocolo = QStringLiteral("RAMPA");
    f.Estatura = QStringLiteral("1.75");
    b.ws->config.ControleEsteira = 1;  // semi-automatic
    SetupCheck check = AdvanceExerciseData(f, ctx);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.message, b.ws->texts.Text(576));
    EXPECT_EQ(check.field, QStringLiteral("Protocolo"));

    b.ws->config.ControleEsteira = 2;
    f.Estatura.clear();
    check = AdvanceExerciseData(f, ctx);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.field, QStringLiteral("Estatura"));

    // No planner: the window stays open.
    f.Estatura = QStringLiteral("1.75");
    // The context's rampPlanner is still empty here, and that alone keeps the result false.
    EXPECT_FALSE(AdvanceExerciseData(f, ctx).ok);
    // The planner cancelled: open; OK: its labels become the stage table.
    bool plannerAnswer = false;
    // The planner receives the protocol name and fills the labels, and its return value decides
    // the result.
    ctx.rampPlanner = [&](const QString& name, StageLabels& labels) {
        EXPECT_EQ(name, QStringLiteral("RAMPA"));
        labels.Set(0, "2.0MPH-05.0%");
        return plannerAnswer;
    };
    // The planner wrote a label but answered false, so the advance still fails.
    EXPECT_FALSE(AdvanceExerciseData(f, ctx).ok);
    plannerAnswer = true;
    ASSERT_TRUE(AdvanceExerciseData(f, ctx).ok);
    EXPECT_EQ(b.state.labels.Text(0), QStringLiteral("2.0MPH-05.0%"));

    // Completing an incomplete exam does not plan the ramp again.
    b.ws->config.ControleEsteira = 1;
    // In kSetupIncomplete mode the ramp is accepted even under control 1, without a planner call
    // check.
    b.state.mode = kSetupIncomplete;
    EXPECT_TRUE(AdvanceExerciseData(f, ctx).ok);
}

// A programmed protocol with a 12.0 MPH stage (written for a faster
// treadmill): refused with the stage named while a 9.9 MPH treadmill is
// driven, accepted on the 18.6 MPH one, without remote control, or when a
// concluded exam is reviewed.
TEST(ExamSetup_ExerciseData, ProtocolBeyondTheDrivenTreadmillIsRefused) {
    Bench b;
    b.state.kind = kExerciseTest;
    SetupContext ctx = b.Context();
    // Speeds are held in tenths, so 120 reads as 12.0MPH in the message, and index 2 is named
    // stage 3.
    b.ws->protocols.treadmill.Velocidade[2] = 120;
    b.ws->protocols.Derive();
    SetupFields f = GoodExercise();
    f.Protocolo = QStringLiteral("PROG_sem_nome");
    // Models 0, 2 and 3 under control 1 or 2 refuse the protocol; models 5, 6 and 7 accept it, as
    // do control 0 and kSetupReview mode.
    struct Case {
        int control, model, mode;
        bool ok;
    } cases[] = {{1, 2, kSetupNew, false}, {2, 0, kSetupNew, false},   {1, 3, kSetupNew, false},
                 {1, 5, kSetupNew, true},  {2, 6, kSetupNew, true},    {0, 2, kSetupNew, true},
                 {1, 7, kSetupNew, true},  {1, 2, kSetupReview, true}};
    for (const Case& c : cases) {
        b.ws->config.ControleEsteira = static_cast<std::uint8_t>(c.control);
        b.ws->config.TipoEsteira = static_cast<std::uint8_t>(c.model);
        b.state.mode = c.mode;
        const SetupCheck check = AdvanceExerciseData(f, ctx);
        EXPECT_EQ(check.ok, c.ok) << c.control << " " << c.model << " " << c.mode;
        if (!c.ok) {
            EXPECT_EQ(check.field, QStringLiteral("Protocolo"));
            EXPECT_TRUE(check.message.startsWith(QStringLiteral("O estágio 3 (12.0MPH-03.0%)")))
                << check.message.toStdString();
        }
    }
    // The fixed protocols run on every model.
    b.state.mode = kSetupNew;
    b.ws->config.ControleEsteira = 1;
    b.ws->config.TipoEsteira = 1;
    // Ellestad passes even on model 1 under control 1.
    f.Protocolo = QStringLiteral("Ellestad");
    EXPECT_TRUE(AdvanceExerciseData(f, ctx).ok);
}

TEST(ExamSetup_ExerciseData, BicyclePreEvaluation) {
    Bench b;
    b.state.kind = kExerciseTest;
    SetupContext ctx = b.Context();
    SetupFields f = GoodExercise();
    // Selecting the ergometer by text 209 is what makes the run a bicycle one, with TipoErgometro
    // 1.
    f.Ergometro = b.ws->texts.Text(209);
    f.Protocolo = QStringLiteral("Astrand");
    f.Preavaliacao = QStringLiteral("Cardiopata");
    ASSERT_TRUE(AdvanceExerciseData(f, ctx).ok);
    EXPECT_EQ(b.ws->results.TipoErgometro, 1);
    // The pre-evaluation text is copied into the results, and Cardiopata gives group 1.
    EXPECT_EQ(FieldText(b.ws->results.Preavaliacao), QStringLiteral("Cardiopata"));
    EXPECT_EQ(b.ws->results.GrupoVO2, 1);
    EXPECT_EQ(b.state.table.count, 7);
    // With true, ProtocolItems lists the four entries shown, including a programmed PROB one; with
    // false it lists 13.
    EXPECT_EQ(ProtocolItems(true, b.ws->protocols),
              (QStringList{"Astrand", "_Balke", "Atleta Astrand", "PROB_sem_nome"}));
    EXPECT_EQ(ProtocolItems(false, b.ws->protocols).size(), 13);
}

TEST(ExamSetup_OtherExam, StageTableFromTheLibraryOrNone) {
    Bench b;
    b.state.kind = kOtherExam;
    SetupContext ctx = b.Context();
    // Value-initialised, so every byte left unset is zero. The stage names are copied without a
    // terminator into fixed arrays.
    OtherExamProtocol p{};
    SetFieldBytes(p.Titulo, "Tilt test");
    std::memcpy(p.Estagio[0], "DEITADO", 7);
    std::memcpy(p.Estagio[1], "INCLINADO", 9);
    p.Duracao[0] = 10;
    p.Duracao[1] = 40;
    // Any SaveResult other than Failed counts, so the write passes whether or not it replaced an
    // existing file.
    ASSERT_NE(ProtocolLibrary::OtherExam(b.ws->paths).Write(QStringLiteral("TILT"), &p),
              ProtocolLibrary::SaveResult::Failed);
    SetupFields f;
    f.Titulo = QStringLiteral("Tilt test");
    f.Protocolo = QStringLiteral("TILT");
    // Index 12 is a lead name longer than the field; it is cut to MV5m.
    f.Derivacoes[12] = QStringLiteral("MV5m-extra");
    ASSERT_TRUE(AdvanceOtherExam(f, ctx).ok);
    // PrepareOtherExamWindow works from the header and state: the first stage becomes the current
    // label, and the caption is ZORV88 plus the title.
    PrepareOtherExamWindow(b.ws->header, b.state);
    EXPECT_EQ(b.state.currentLabel, "DEITADO");
    EXPECT_EQ(b.state.leadNames[12], QStringLiteral("MV5m"));
    EXPECT_EQ(b.state.caption, QStringLiteral("ZORV88 - Tilt test"));
    EXPECT_EQ(FieldText(b.ws->header.Protocolo), QStringLiteral("TILT"));

    // An unknown protocol file still passes, but it leaves no stages and an empty protocol name in
    // the header.
    f.Protocolo = QStringLiteral("SEM ARQUIVO");
    ASSERT_TRUE(AdvanceOtherExam(f, ctx).ok);
    PrepareOtherExamWindow(b.ws->header, b.state);
    EXPECT_EQ(b.state.currentLabel, "");
    EXPECT_EQ(FieldText(b.ws->header.Protocolo), QString());  // no stages: the name is emptied
}

// ---- loops -----------------------------------------------------------------------

struct Script {
    // Answers given in order to each shown step; once they run out, every further step gets Ok.
    std::vector<StepResult> results;
    std::vector<ReviewStep> shown;
    // Returned by the facts callback each time RunExamLoop asks.
    ReviewFacts facts;
};

// Logs each transition's next step before answering it, so shown[k] received results[k].
ExamLoopOutcome Play(int kind, Script& s) {
    std::size_t i = 0;
    return RunExamLoop(
        kind, [&s] { return s.facts; },
        [&](const ExamLoopTransition& t) {
            s.shown.push_back(t.next);
            return i < s.results.size() ? s.results[i++] : StepResult::Ok;
        });
}

// The three facts match the exam kind in their first slot. The second and third choose the branch
// after the analysis: the second sends it to the measurements, the third to the register viewer,
// and with neither it goes straight to the results. Every Cancel walks one window back, and Cancel
// on the first window abandons the exam, except for the other-exam kind, which returns to its
// title window.
TEST(ExamSetup_Loops, WindowsInTheOrderOfEachKind) {
    using S = ReviewStep;
    using R = StepResult;
    struct Case {
        int kind;
        ReviewFacts facts;
        std::vector<R> results;
        std::vector<S> shown;
        ExamLoopOutcome outcome;
    } cases[] = {
        // Resting ECG straight through, and back from the analysis to the exam window.
        {0, {0, 1, 0}, {R::Ok, R::Ok, R::Ok, R::Ok}, {S::DadosPaciente, S::Exame, S::AnaGrava, S::ResultR},
         ExamLoopOutcome::Finished},
        {0, {0, 0, 0}, {R::Ok, R::Ok, R::Cancel, R::Cancel, R::Cancel},
         {S::DadosPaciente, S::Exame, S::AnaGrava, S::Exame, S::DadosPaciente}, ExamLoopOutcome::Abandoned},
        // Exercise test: "finish" in the analysis ends the exam.
        {2, {2, 3, 0}, {R::Ok, R::Ok, R::Finish}, {S::DadosEx1, S::Exame, S::AnaGrava}, ExamLoopOutcome::Finished},
        // Snapshots without graph points: measurements; with points: the register viewer.
        {2, {2, 3, 0}, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok},
         {S::DadosEx1, S::Exame, S::AnaGrava, S::Medidas, S::ResultT, S::Calculos}, ExamLoopOutcome::Finished},
        {2, {2, 0, 4}, {R::Ok, R::Ok, R::Ok, R::Ok, R::Cancel, R::Ok, R::Ok, R::Ok},
         {S::DadosEx1, S::Exame, S::AnaGrava, S::RegView, S::ResultT, S::RegView, S::ResultT, S::Calculos},
         ExamLoopOutcome::Finished},
        // Neither: straight to the results; Cancel there goes back to the analysis.
        {2, {2, 0, 0}, {R::Ok, R::Ok, R::Ok, R::Cancel, R::Cancel, R::Cancel, R::Cancel},
         {S::DadosEx1, S::Exame, S::AnaGrava, S::ResultT, S::AnaGrava, S::Exame, S::DadosEx1},
         ExamLoopOutcome::Abandoned},
        // Other exam: cancelling the patient data returns to the title window.
        {5, {5, 0, 0}, {R::Ok, R::Cancel, R::Cancel}, {S::Outros, S::DadosPaciente, S::Outros},
         ExamLoopOutcome::Abandoned},
        {5, {5, 0, 0}, {R::Ok, R::Ok, R::Ok, R::Ok, R::Cancel, R::Ok, R::Ok},
         {S::Outros, S::DadosPaciente, S::DadosEx2, S::Exame, S::AnaGrava, S::Exame, S::AnaGrava},
         ExamLoopOutcome::Finished},
    };
    for (Case& c : cases) {
        Script s{c.results, {}, c.facts};
        EXPECT_EQ(Play(c.kind, s), c.outcome) << c.kind;
        EXPECT_EQ(s.shown, c.shown) << c.kind;
    }
}

// The exercise test's exam window gets ExerciseRest on the way in from its data and
// ExerciseRecovery on the way back from the analysis. The resting ECG uses RestingRest both ways,
// and the other exam uses OtherExam both ways.
TEST(ExamSetup_Loops, PreparationsOfTheExamWindow) {
    using P = ExamLoopTransition::Prepare;
    using S = ReviewStep;
    // Every way into the exam window prepares it for its kind and phase.
    struct Case {
        int kind;
        S from;
        StepResult result;
        P prepare;
    } cases[] = {
        {0, S::DadosPaciente, StepResult::Ok, P::RestingRest},  {0, S::AnaGrava, StepResult::Cancel, P::RestingRest},
        {2, S::DadosEx1, StepResult::Ok, P::ExerciseRest},      {2, S::AnaGrava, StepResult::Cancel, P::ExerciseRecovery},
        {5, S::DadosEx2, StepResult::Ok, P::OtherExam},         {5, S::AnaGrava, StepResult::Cancel, P::OtherExam},
    };
    for (const Case& c : cases) {
        const ExamLoopTransition t = NextExamLoopStep(c.kind, c.from, c.result, {c.kind, 0, 0});
        EXPECT_EQ(t.next, S::Exame) << c.kind << ReviewStepWindow(c.from);
        EXPECT_EQ(t.prepare, c.prepare) << c.kind << ReviewStepWindow(c.from);
    }
    // The flags on a transition: Ok in the analysis loads snapshot zero when there are snapshots,
    // Ok in a resting exam with facts {0, 1, 0} copies the resting rate, and Cancel on the patient
    // data abandons a resting exam but not the other exam.
    EXPECT_TRUE(NextExamLoopStep(2, ReviewStep::AnaGrava, StepResult::Ok, {2, 2, 0}).loadSnapshotZero);
    EXPECT_TRUE(NextExamLoopStep(0, ReviewStep::Exame, StepResult::Ok, {0, 1, 0}).copyRestingRate);
    EXPECT_TRUE(NextExamLoopStep(0, ReviewStep::DadosPaciente, StepResult::Cancel, {}).abandon);
    EXPECT_FALSE(NextExamLoopStep(5, ReviewStep::DadosPaciente, StepResult::Cancel, {}).abandon);
}

// ---- a whole exam on a workstation -------------------------------------------------

TEST(ExamSetup_Run, RefusedStartChangesNothingAndAbandonGivesTheNumberBack) {
    // The first run fails the disk check. Its error is shown, the loader is never called, and no
    // recording file is made.
    Bench b;
    b.ws->archive.lastExamNumber = QStringLiteral("0000000012");
    SetFieldBytes(b.ws->header.ExameN, "0000000012");
    // The fixed time 29/02/2024 09:41:30 is what fills the header date and time below; the seconds
    // are dropped.
    ExamStartEnvironment env{b.recording, {}, QDateTime(QDate(2024, 2, 29), QTime(9, 41, 30)), {}};
    int loaded = 0;
    ExamLoopSteps steps;
    steps.windows[ReviewStep::DadosPaciente] = [] { return StepResult::Cancel; };
    // RunExam takes the start facts in the order units, program, database, patient; the loader is
    // called once the start checks pass.
    ExamRunResult r = RunExam(*b.ws, kRestingEcg, {10, true, true, 3}, b.state, env, [&] { ++loaded; }, steps, {});
    EXPECT_EQ(r.outcome, ExamRunOutcome::Refused);
    EXPECT_EQ(b.errors.Errors(), QStringList{b.ws->texts.Text(31)});
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(QFile::exists(b.start + QStringLiteral("/TMP/GRAVA.D01")));

    // With enough disk, the start goes through, and the patient data window cancels, so the exam
    // is abandoned.
    r = RunExam(*b.ws, kRestingEcg, {50, true, true, 3}, b.state, env, [&] { ++loaded; }, steps, {});
    EXPECT_EQ(r.outcome, ExamRunOutcome::Abandoned);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(Unpacked(b.ws->header.IdPaciente), 3);
    // The exam got the next number, 13. Abandoning put the archive's last number back to 12, and a
    // GRAVA.D13 file remains under TMP.
    EXPECT_EQ(FieldText(b.ws->header.ExameN), QStringLiteral("0000000013"));  // handed out ...
    EXPECT_EQ(b.ws->archive.lastExamNumber, QStringLiteral("0000000012"));     // ... and given back
    EXPECT_FALSE(b.recording.Recording());
    EXPECT_TRUE(QFile::exists(b.start + QStringLiteral("/TMP/GRAVA.D13")));
    EXPECT_EQ(FieldText(b.ws->header.Data), QStringLiteral("290224"));
    EXPECT_EQ(FieldText(b.ws->header.Hora), QStringLiteral("09:41"));
    EXPECT_EQ(b.state.mode, kSetupNew);
}

// A "VOLTA" walks back through the steps that have no window yet, as the
// operator went: the results form's back reaches the exam data again; the
// calculations' back reaches the results form.
TEST(ExamSetup_Run, StepsWithoutAWindowArePassedInTheOperatorsDirection) {
    Bench b;
    ExamStartEnvironment env{b.recording, {}, QDateTime::currentDateTime(), {}};
    // Each window pops its next answer from the front of its own queue.
    std::vector<StepResult> resultT = {StepResult::Cancel, StepResult::Ok, StepResult::Ok};
    std::vector<StepResult> calculos = {StepResult::Cancel, StepResult::Ok};
    ExamLoopSteps steps;
    steps.windows[ReviewStep::DadosEx1] = [] { return StepResult::Ok; };
    auto next = [](std::vector<StepResult>& v) {
        const StepResult r = v.front();
        v.erase(v.begin());
        return r;
    };
    steps.windows[ReviewStep::ResultT] = [&] { return next(resultT); };
    steps.windows[ReviewStep::Calculos] = [&] { return next(calculos); };
    // Exam, AnaGrava, ResultR and the other steps with no window pass on in the direction of
    // travel. The first Cancel from ResultT goes back through AnaGrava and Exame to DadosEx1,
    // whose Ok turns forward again. The Cancel from Calculos goes back one to ResultT.
    const ExamRunResult r = RunExam(*b.ws, kExerciseTest, {50, true, false, 0}, b.state, env, {}, steps, {});
    ASSERT_EQ(r.outcome, ExamRunOutcome::Finished);
    using S = ReviewStep;
    EXPECT_EQ(r.shown, (std::vector<S>{S::DadosEx1, S::Exame, S::AnaGrava, S::ResultT, S::AnaGrava, S::Exame,
                                       S::DadosEx1, S::Exame, S::AnaGrava, S::ResultT, S::Calculos, S::ResultT,
                                       S::Calculos}));
}

TEST(ExamSetup_Run, EndOfExamWritesRecordsNumberAndSaves) {
    Bench b;
    b.ws->archive.lastExamNumber = QStringLiteral("41");
    // ImpRegDurExame 1 is why the print hook runs once at the end.
    b.ws->config.ImpRegDurExame = 1;  // no printing during the exam: the print dialog at the end
    b.ws->config.AutoSalvar = 1;
    ExamStartEnvironment env{b.recording, {}, QDateTime::currentDateTime(), {}};
    ExamLoopSteps steps;
    int afterExam = 0;
    steps.afterExamWindow = [&] { ++afterExam; };
    int printed = 0, saved = 0;
    // The hooks are print and save; save answers true, and AutoSalvar 1 makes it run once.
    ExamEndHooks end{[&] { ++printed; }, [&] {
                          ++saved;
                          return true;
                      }};
    SetupFields titled;
    titled.Titulo = QStringLiteral("Holter");
    // The title window runs AdvanceOtherExam with a title, which later gives the caption ZORV88 -
    // Holter.
    steps.windows[ReviewStep::Outros] = [&] {
        SetupContext ctx = b.Context();
        AdvanceOtherExam(titled, ctx);
        return StepResult::Ok;
    };
    const ExamRunResult r = RunExam(*b.ws, kOtherExam, {50, true, false, 0}, b.state, env, {}, steps, end);
    ASSERT_EQ(r.outcome, ExamRunOutcome::Finished);
    // The windows that do not exist yet went straight on.
    EXPECT_EQ(r.shown, (std::vector<ReviewStep>{ReviewStep::Outros, ReviewStep::DadosPaciente, ReviewStep::DadosEx2,
                                                ReviewStep::Exame, ReviewStep::AnaGrava}));
    EXPECT_EQ(afterExam, 1);
    EXPECT_EQ(printed, 1);
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(r.end.recordsWritten);
    EXPECT_EQ(Unpacked(b.ws->header.Conclusoes), 1);
    EXPECT_EQ(Unpacked(b.ws->header.IdPaciente), 0);
    EXPECT_EQ(b.state.caption, QStringLiteral("ZORV88 - Holter"));
    // The archive's last number 41 is raised to 42 and written zero-padded to ten digits in
    // SANEXAME.TXT.
    QFile number(b.root.path() + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
    ASSERT_TRUE(number.open(QIODevice::ReadOnly));
    EXPECT_EQ(number.readAll(), QByteArray("0000000042"));
    // ROS.001 and RES.001 are written under TMP with these sizes, and the recording is stopped by
    // the end.
    EXPECT_EQ(QFileInfo(b.start + QStringLiteral("/TMP/ROS.001")).size(), 1767);
    EXPECT_EQ(QFileInfo(b.start + QStringLiteral("/TMP/RES.001")).size(), 4991);
    EXPECT_FALSE(b.recording.Recording());
}

}  // namespace
}  // namespace zorv
