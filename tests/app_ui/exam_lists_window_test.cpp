// The main window's "Exames Anteriores" and "Exames Incompletos": the
// windows on a small clinic of saved exams, what browsing leaves in the
// working set, the unsaved exam they never drop, completing an exam from
// the incomplete list and allowing a concluded one to change — with the
// recording byte for byte where it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <memory>

#include "../link/scripted_converter.h"
#include "app/exam_records.h"
#include "app/ui/main_window.h"
#include "app/workstation.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "archive/patient_records.h"
#include "archive/ui/exam_preview.h"
#include "archive/ui/incomplete_exams_window.h"
#include "archive/ui/previous_exams_window.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/sound.h"
#include "config/system_config.h"
#include "exam/snapshot_record.h"

namespace zorv {
namespace {

// Same screenshot helper as in the data window tests: writes only when ZORV_SCREENSHOT_DIR is set.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A file that cannot be opened reads as an empty array, so a missing file compares equal to an
// empty one.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A snapshot with a beat-like strip and complex on every lead.
SnapshotFile MakeSnapshot(const char* label, const char* min, int rate) {
    // Every lead gets a 4-character name, normal sensitivity and 25 mm/s paper speed. The label,
    // minute and rate make each snapshot tell apart which data point it came from.
    SnapshotFile s{};
    SnapshotRecord& h = s.header;
    const char* names[13] = {"D1  ", "D2  ", "D3  ", "aVR ", "aVL ", "aVF ", "V1  ", "V2  ",
                             "V3  ", "V4  ", "V5  ", "V6  ", "CM5m"};
    for (int k = 0; k < 13; ++k) {
        SetFieldBytes(h.Display.NomesDeriv[k], names[k]);
        SetFieldBytes(h.Display.Sensibilidade[k], " N ");
    }
    SetFieldBytes(h.Display.VelocidadePapel, "25");
    SetFieldBytes(h.Rotulo, label);
    SetFieldBytes(h.Min, min);
    SetFieldBytes(h.Seg, "00");
    SetFieldBytes(h.FC, QString::number(rate).toLatin1().constData());
    h.Marcador = kSnapshotMarker;
    h.Tipo = static_cast<std::int16_t>(SnapshotKind::Quick13);
    // Sum of Gaussians: a 900 peak at sample 40, a 200 wave at 110 and a 60 dip at 48, repeating
    // every `period` samples.
    auto beat = [](int i, int period) {
        const int t = i % period;
        const double r = 900.0 * std::exp(-std::pow((t - 40) / 4.0, 2));
        const double tw = 200.0 * std::exp(-std::pow((t - 110) / 14.0, 2));
        return static_cast<std::int16_t>(r + tw - 60.0 * std::exp(-std::pow((t - 48) / 3.0, 2)));
    };
    // With rate 72, period is 18000 / 72 = 250 samples per beat, and 148 gives 121. A higher rate
    // gives shorter beats in the strip.
    const int period = 18000 / rate;
    for (int k = 0; k < 13; ++k) {
        for (int i = 0; i < kSnapshotSamples; ++i) s.samples[k][i] = beat(i, period);
        // The 240 stored complex samples start 60 samples into a 1000-sample beat, so they cover
        // samples 60 to 299 of one beat.
        for (int i = 0; i < 240; ++i) h.Complexos[k][i] = beat(i + 60, 1000);
        h.Valor1[k] = static_cast<std::int16_t>(-8 - k);
        h.Valor2[k] = 12;
        h.Valor3[k] = static_cast<std::int16_t>(110 + k);
    }
    return s;
}

// The main window runs over a temporary drive tree with a recorded command writer. Its nested
// windows are replaced by hooks that record their object names and accept, so review steps run
// without blocking.
class ExamListsWindowTest : public ::testing::Test {
  protected:
    ExamListsWindowTest() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        // The config is loaded from the store before the window is built, and AutoSalvar is set to
        // 1 so the main window saves after a completed review.
        store = std::make_unique<ConfigStore>(ws->paths, QStringLiteral("C:\\ZORV88"));
        store->Load(ws->config);
        ws->config.AutoSalvar = 1;
        ws->protocol.SetWriter(&writer);
        window = std::make_unique<TfrmMainZORV88>(*ws, *store);
        window->Recaption();
        // Later windows of the review are answered with OK.
        window->runLoopWindow = [this](QDialog& w) {
            // Every review window run after a list closes is recorded in `shown`, which lets a
            // test check that a review happened.
            shown << w.objectName();
            return int(QDialog::Accepted);
        };
        window->runSetupWindow = [this](SetupDataWindow& w) {
            shown << w.objectName();
            return int(QDialog::Accepted);
        };
        // The patient database is created only after the window exists, so `ReopenTables()` is
        // needed for the window to see its single patient.
        PatientDatabase db(ws->paths.ToHost(FieldText(ws->config.DirACCESS)));
        db.CreateEmpty();
        ExamHeader h{};
        SetFieldText(h.Paciente, QStringLiteral("ANA COSTA"));
        db.AppendPatient(h);
        window->ReopenTables();
    }

    QString Tmp() const { return start + QStringLiteral("/TMP"); }
    QString Root() const { return ws->paths.ToHost(FieldText(ws->config.DirDefaultTrechos)); }

    // One exercise test of ANA COSTA saved with three snapshots, four data
    // points and a recording.
    QString SaveExam(const char* number, const char* date, int conclusoes, const char* indicacao) {
        // Empties TMP and resets header, results and archive state, so each saved exam starts from
        // nothing left by the previous one.
        ClearWorkingSet(Tmp(), errors, ws->texts);
        ws->header = ExamHeader{};
        ws->results = ExamResults{};
        ws->archive = ExamArchiveState{};
        ws->currentPatient = 1;
        ExamHeader& h = ws->header;
        SetFieldBytes(h.ExameN, number);
        SetFieldText(h.Paciente, QStringLiteral("ANA COSTA"));
        SetFieldBytes(h.Data, date);
        SetFieldBytes(h.Hora, "09:15");
        SetFieldText(h.Indicacao, QString::fromUtf8(indicacao));
        SetFieldBytes(h.Responsavel, "PAULO MENDES");
        h.Tipo = kExerciseTest;
        h.Conclusoes = conclusoes;
        h.IdPaciente = 1;
        ExamResults& r = ws->results;
        // Three snapshots and four data points. Points 0 to 2 link to snapshots 0 to 2, while the
        // recovery point 3 gets -1, meaning no snapshot.
        r.NumRegistros = 3;
        r.NumGraf = 4;
        SetFieldText(r.TxtConCom, QStringLiteral("Teste ergométrico eficaz, sem alterações isquêmicas."));
        const char* labels[] = {"REPOUSO", "ESTAGIO 1", "ESTAGIO 2", "RECUPERA\xC7\xC3O"};
        const char* fc[] = {"72", "110", "148", "96"};
        const char* ps[] = {"120", "140", "170", "130"};
        for (int k = 0; k < 4; ++k) {
            DataPoint p(r, k);
            SetFieldBytes(p.Fase(), labels[k]);
            SetFieldBytes(p.Min(), QString::number(k * 3).toLatin1().constData());
            SetFieldBytes(p.Seg(), "00");
            SetFieldBytes(p.FC(), fc[k]);
            SetFieldBytes(p.PS(), ps[k]);
            SetFieldBytes(p.PD(), "80");
            p.SetEcg(k < 3 ? k : -1);
        }
        for (int i = 0; i < 3; ++i) {
            // Snapshot i is written as TMP/EXM.00i with its own label and rate, and `sizeof s` is
            // the whole raw struct.
            const SnapshotFile s = MakeSnapshot(labels[i], fc[i], QByteArray(fc[i]).toInt());
            QFile f(Tmp() + QStringLiteral("/EXM.00") + QString::number(i));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(&s), sizeof s);
        }
        // Thirteen recording files, GRAVA.D01 to GRAVA.D13, each 3000 + lead bytes filled with the
        // lead number, so any swap or truncation shows up in the byte comparison.
        for (int lead = 1; lead <= 13; ++lead) {
            QFile f(Tmp() + QStringLiteral("/GRAVA.D%1").arg(lead, 2, 10, QLatin1Char('0')));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3000 + lead, static_cast<char>(lead)));
        }
        // Whatever errors the save recorded are joined into the failure message.
        EXPECT_EQ(SaveExamCommand(*ws), SaveOutcome::Saved) << errors.Errors().join('|').toStdString();
        // The folder is read before the tables are reopened. Reopening and selecting patient 1
        // prepare the main window's list commands for the next trigger.
        const QString folder = ws->archive.examFolder;
        window->ReopenTables();
        window->SelectPatientId(1);
        return folder;
    }

    // Maps every .GCA file name in the exam folder to its bytes, so two calls compare the saved
    // recording file by file.
    std::map<QString, QByteArray> Recording(const QString& folder) {
        std::map<QString, QByteArray> out;
        for (const QString& f : QDir(folder).entryList({QStringLiteral("*.GCA")}, QDir::Files))
            out[f] = Bytes(QDir(folder).filePath(f));
        return out;
    }

    // Reads a fresh handle on the same database folder rather than the window's tables. It scans
    // records from 1 to RecordCount, skipping deleted ones, and returns -1 when no live row names
    // the folder or CONCLUSOES is empty.
    int ConclusoesOnDisk(const QString& folderName) {
        PatientDatabase check(ws->db.Folder());
        check.Open(false);
        auto& t = check.Exams();
        for (std::uint32_t r = 1; r <= t.RecordCount(); ++r)
            if (!t.IsDeleted(r) && t.Text(r, t.FieldIndex("ARQUIVO")) == folderName)
                return static_cast<int>(t.Integer(r, t.FieldIndex("CONCLUSOES")).value_or(-1));
        return -1;
    }

    test::CommandRecorder writer;
    QTemporaryDir dir;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<TfrmMainZORV88> window;
    QStringList shown;
};

// Three concluded exams are saved, and the list window is checked from inside the `runListWindow`
// hook, while it is the open dialog.
TEST_F(ExamListsWindowTest, PreviousExamsBrowseThePatientsExamsAndPreviewTheChosenSnapshot) {
    SaveExam("0000000021", "100524", 1, "SILVA");
    SaveExam("0000000022", "110524", 1, "SILVA");
    const QString third = SaveExam("0000000023", "120524", 1, "SILVA");
    const auto recording = Recording(third);
    ASSERT_EQ(recording.size(), 13u);
    errors.Clear();
    bool opened = false;
    window->runListWindow = [&](QDialog& d) {
        auto* w = dynamic_cast<TfrmExamesAnteriores*>(&d);
        if (!w) return int(QDialog::Accepted);
        opened = true;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("ZORV88 - Exames anteriores de ANA COSTA"));
        EXPECT_EQ(window->Setup().mode, kSetupReview) << "review mode while it is open";
        EXPECT_EQ(w->Model()->rowCount(), 3);
        EXPECT_EQ(w->Model()->data(w->Model()->index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("T.E. "));
        EXPECT_EQ(w->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Número"));
        // Each selected row is loaded into memory in turn, so the third exam ends up in the
        // header. Browsing loads no recording, which is why GRAVA.D01 is absent.
        for (int row = 0; row < 3; ++row) w->SelectRow(row);
        // The third exam is in memory, without its recording.
        EXPECT_EQ(FieldText(ws->header.ExameN), QStringLiteral("0000000023"));
        EXPECT_FALSE(QFile::exists(Tmp() + QStringLiteral("/GRAVA.D01")));
        // The last data point with a snapshot that is not recovery: point 2.
        EXPECT_EQ(w->PreviewSnapshot(), 2);
        // Point 3 is recovery and has no snapshot, so point 2 is the latest one that qualifies.
        EXPECT_EQ(w->SelectedPoint(), 2);
        // ExamPreview has no meta-object of its own: found by its C++ type.
        ExamPreview* preview = nullptr;
        // `dynamic_cast` over all child widgets, keeping the first hit, since `findChild` cannot
        // find a type without its own meta-object.
        for (QWidget* child : w->findChildren<QWidget*>())
            if (!preview) preview = dynamic_cast<ExamPreview*>(child);
        EXPECT_TRUE(preview);
        if (!preview) return int(QDialog::Rejected);
        {
            // Inside the strip's frame, away from its edges, only the trace
            // differs from the navy background.
            const QImage image = preview->Image();
            // Pixel (1,1) is taken as the background colour. The scan skips 30 rows at the top, 20
            // at the bottom and 10 columns on the left, and counts any other colour as trace.
            const QRgb navy = image.pixel(1, 1);
            int traced = 0;
            for (int y = 30; y < image.height() - 20; ++y)
                for (int x = 10; x < 400 && x < image.width(); ++x) traced += image.pixel(x, y) != navy;
            EXPECT_GT(traced, 200) << "a strip is drawn";
        }
        w->ShowPoint(0);
        EXPECT_EQ(w->PreviewSnapshot(), 0);
        w->ShowPoint(2);
        w->resize(1180, 700);
        MaybeSave(*w, QStringLiteral("exames_anteriores"));

        // "Permitir Alteração" answered No changes nothing.
        const QByteArray ros = Bytes(Tmp() + QStringLiteral("/ROS.001"));
        // The answer No is consumed by the confirmation question. Nothing is completed, Conclusoes
        // stays 1 and ROS.001 is unchanged.
        errors.answers = {Answer::No};
        w->AllowChange();
        EXPECT_FALSE(w->Completed());
        EXPECT_EQ(ws->header.Conclusoes, 1);
        EXPECT_EQ(Bytes(Tmp() + QStringLiteral("/ROS.001")), ros);
        // Answered Yes: the exam is loaded whole, reviewed and marked completed.
        shown.clear();
        // With Yes, the exam is reloaded with its recording into TMP and the review windows run
        // through the hooks set in the fixture.
        errors.answers = {Answer::Yes};
        w->AllowChange();
        EXPECT_TRUE(w->Completed());
        EXPECT_TRUE(QFile::exists(Tmp() + QStringLiteral("/GRAVA.D01")));
        EXPECT_FALSE(shown.isEmpty()) << "the review ran";
        return int(QDialog::Accepted);
    };
    window->Trigger("miAnteriores");
    ASSERT_TRUE(opened);
    // Saved by the main window (AutoSalvar): not concluded now, recording intact.
    EXPECT_EQ(ConclusoesOnDisk(QStringLiteral("0000000023_ANA COSTA")), 0);
    // After AutoSalvar saves the changed exam, CONCLUSOES on disk is 0 and every .GCA file matches
    // the bytes from before the list opened.
    EXPECT_EQ(Recording(third), recording);
}

// The header is turned into a new exam, 0000000032, with no IdExame and `unsavedExam` set, and its
// records are written to TMP. Opening either list must then ask first.
TEST_F(ExamListsWindowTest, AnUnsavedExamIsAskedAboutBeforeAListReplacesIt) {
    SaveExam("0000000031", "100524", 0, "SILVA");
    // An exam just recorded and not saved.
    SetFieldBytes(ws->header.ExameN, "0000000032");
    SetFieldBytes(ws->header.IdExame, "");
    ws->archive = ExamArchiveState{};
    ws->archive.unsavedExam = true;
    ASSERT_TRUE(WriteExamRecords(Tmp(), ws->header, ws->results));
    const QByteArray ros = Bytes(Tmp() + QStringLiteral("/ROS.001"));
    int windows = 0;
    window->runListWindow = [&](QDialog&) {
        ++windows;
        return int(QDialog::Rejected);
    };
    // Both list commands are tried with Cancel. Each records exactly one question, naming the
    // unsaved exam's number and patient, and leaves the list closed, the records in TMP and the
    // flag as they were.
    for (const char* command : {"miAnteriores", "miSemLaudo"}) {
        SCOPED_TRACE(command);
        errors.Clear();
        errors.choices = {SaveChoice::Cancel};
        window->Trigger(command);
        ASSERT_EQ(errors.Entries().size(), 1u);
        EXPECT_EQ(errors.Entries()[0].kind, RecordingErrorDisplay::Entry::Question);
        EXPECT_EQ(errors.Entries()[0].text,
                  ReplaceUnsavedExamQuestionText(ws->texts, QStringLiteral("0000000032"), QStringLiteral("ANA COSTA")));
        EXPECT_EQ(windows, 0) << "the list does not open";
        EXPECT_EQ(Bytes(Tmp() + QStringLiteral("/ROS.001")), ros) << "the unsaved exam is still there";
        EXPECT_TRUE(ws->archive.unsavedExam);
    }
    // Saved first, then the list opens.
    errors.choices = {SaveChoice::Save};
    // With Save chosen, the unsaved exam is archived and the flag cleared before the list opens
    // once. The root then holds two exam folders, 31 and 32.
    window->Trigger("miSemLaudo");
    EXPECT_EQ(windows, 1);
    EXPECT_FALSE(ws->archive.unsavedExam);
    EXPECT_EQ(QDir(Root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

// Two incomplete exams and one concluded exam are saved, and the second exam's recording is kept
// for comparison after completing it.
TEST_F(ExamListsWindowTest, IncompleteExamsSelectAndCompleteAnExam) {
    SaveExam("0000000041", "100524", 0, "D'ÁVILA");
    const QString second = SaveExam("0000000042", "110524", 0, "SILVA");
    SaveExam("0000000043", "120524", 1, "SILVA");
    const auto recording = Recording(second);
    errors.Clear();
    bool opened = false;
    window->runListWindow = [&](QDialog& d) {
        auto* w = dynamic_cast<TfrmExameSemLaudo*>(&d);
        if (!w) return int(QDialog::Accepted);
        opened = true;
        w->show();
        EXPECT_EQ(w->windowTitle(), QStringLiteral("ZORV88 - Exames Incompletos"));
        EXPECT_EQ(w->AfterDate(), QStringLiteral("01/01/2000"));
        EXPECT_EQ(w->Model()->rowCount(), 2) << "the concluded exam is not listed";
        EXPECT_EQ(w->Model()->data(w->Model()->index(0, 4), Qt::DisplayRole).toString(), QStringLiteral("ANA COSTA"));
        // An impossible date is said and changes nothing.
        w->SetAfterDate(QStringLiteral("31/02/2020"));
        // An impossible date records error 642, `Select` returns false, and the two rows stay
        // listed.
        EXPECT_FALSE(w->Select());
        EXPECT_TRUE(errors.Errors().contains(ws->texts.Text(642)));
        EXPECT_EQ(w->Model()->rowCount(), 2);
        // A physician with a quote.
        w->SetAfterDate(QString());
        // The quote in the filter value must not break the query. Only the first exam, saved with
        // this text as its Indicacao, is listed, and "*" lists both again.
        w->SetPhysician(QStringLiteral("D'ÁVILA"));
        EXPECT_TRUE(w->Select());
        EXPECT_EQ(w->Model()->rowCount(), 1);
        w->SetPhysician(QStringLiteral("*"));
        EXPECT_TRUE(w->Select());
        EXPECT_EQ(w->Model()->rowCount(), 2);
        w->SelectRow(1);
        MaybeSave(*w, QStringLiteral("exames_incompletos"));
        // "Rel. Texto" (the text report is passed over) and the conclusion answered Yes.
        errors.answers = {Answer::Yes};
        // The text report is skipped and the conclusion question answered Yes. The exam is marked
        // completed without touching its recording.
        w->Complete(CompletionVia::Text);
        EXPECT_TRUE(w->Completed());
        return int(QDialog::Accepted);
    };
    window->Trigger("miSemLaudo");
    ASSERT_TRUE(opened);
    // The completed exam's row now holds CONCLUSOES 1, its .GCA files are unchanged, and patient 1
    // stays selected.
    EXPECT_EQ(ConclusoesOnDisk(QStringLiteral("0000000042_ANA COSTA")), 1);
    EXPECT_EQ(Recording(second), recording);
    EXPECT_EQ(ws->currentPatient, 1);
    // Now only the first is incomplete.
    window->runListWindow = [&](QDialog& d) {
        // A second opening lists one row, since the exam just completed no longer counts as
        // incomplete.
        if (auto* w = dynamic_cast<TfrmExameSemLaudo*>(&d)) {
            EXPECT_EQ(w->Model()->rowCount(), 1);
        }
        return int(QDialog::Rejected);
    };
    window->Trigger("miSemLaudo");
}

TEST_F(ExamListsWindowTest, ARowNamingAFolderOutsideTheRootLoadsNothing) {
    const QString folder = SaveExam("0000000051", "100524", 1, "SILVA");
    // The shared table says "..\\x".
    {
        // The only exam is record 1. Its ARQUIVO is rewritten through the dbf layer, and the
        // tables are reopened so the main window reads the changed row.
        PatientDatabase db(ws->db.Folder());
        db.Open();
        auto& t = db.Exams();
        dbf::DbfTable::Record rec(t, 1);
        rec.SetText("ARQUIVO", QStringLiteral("..\\x"));
        t.Update(1, rec);
    }
    window->ReopenTables();
    window->SelectPatientId(1);
    errors.Clear();
    window->runListWindow = [&](QDialog& d) {
        if (auto* w = dynamic_cast<TfrmExamesAnteriores*>(&d)) {
            // The row's folder leads out of the exam root, so nothing is loaded, error 50 is
            // recorded, and the real exam folder is neither moved nor deleted.
            EXPECT_TRUE(w->LoadedFolder().isEmpty());
        }
        return int(QDialog::Rejected);
    };
    window->Trigger("miAnteriores");
    EXPECT_TRUE(errors.Errors().contains(ws->texts.Text(50)));
    EXPECT_TRUE(QDir(folder).exists());
}

}  // namespace
}  // namespace zorv
