// The main window on a database folder whose exam index is damaged (the
// input with which the fuzzer once crashed the engine at start-up): it says
// so once, and the patient list works from the rows with the index rebuilt.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "../link/scripted_converter.h"
#include "app/startup.h"
#include "config/system_config.h"
#include "app/ui/main_window.h"
#include "app/workstation.h"
#include "archive/patient_db.h"
#include "archive/patient_list_model.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"

namespace zorv {
namespace {

TEST(MainWindowDamagedIndex, SaysSoAndGoesOnWithTheTables) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/C/ZORV88");
    QDir().mkpath(start + QStringLiteral("/TMP"));
    QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    test::CommandRecorder writer;
    Workstation ws(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
    ConfigStore store(ws.paths, QStringLiteral("C:\\ZORV88"));
    store.Load(ws.config);
    ws.protocol.SetWriter(&writer);
    const QString folder = ws.paths.ToHost(FieldText(ws.config.DirACCESS));
    {
        PatientDatabase db(folder);
        db.CreateEmpty();
        ExamHeader h{};
        SetFieldText(h.Paciente, QStringLiteral("ANA COSTA"));
        db.AppendPatient(h);
    }
    QFile input(QStringLiteral(ZORV_TEST_DATA_DIR "/dbf/tag_header_page_wraps.fuzz"));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    const QByteArray bytes = input.readAll();
    QFile mdx(QDir(folder).filePath(QStringLiteral("EXAMES.MDX")));
    ASSERT_TRUE(mdx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mdx.write(bytes.mid(bytes.size() / 2));
    mdx.close();

    TfrmMainZORV88 window(ws, store);
    window.ReopenTables();
    ASSERT_EQ(errors.Errors().size(), 1) << errors.Errors().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(errors.Errors().front().contains(QStringLiteral("damaged index file")));
    EXPECT_TRUE(errors.Errors().front().contains(QStringLiteral("EXAMES.MDX")));
    ASSERT_TRUE(ws.db.IsOpen());
    EXPECT_EQ(window.Model()->rowCount(), 1);
    EXPECT_TRUE(ws.db.ExamIndex().CheckIndex().empty());
    // Opening again finds the index sound and says nothing more.
    errors.Clear();
    ws.db.Close();
    window.ReopenTables();
    EXPECT_TRUE(errors.Errors().isEmpty());
}

}  // namespace
}  // namespace zorv
