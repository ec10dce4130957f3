/*
 * Gives each test a temporary folder holding a TMP working set, an exam root and an empty patient
 * database, plus the header and results of one exam. SetUp calls SetUpFresh, which resets every
 * shared member so that a test looping over cases can call it again and start clean. Context
 * bundles these members for a save or load, and should be rebuilt after changing copy.
 * FillWorkingSet writes the TMP files, and FolderFiles, Tree and LiveExamRows read back what a
 * save left.
 */
#pragma once
// The exam-archive fixture: a start folder with TMP, an exam root and a
// fresh database, the records of one exam, and readers of what a save left.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

#include "archive/archive_fixture.h"
#include "archive/exam_archive.h"
#include "archive/patient_db.h"
#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv {

class ExamArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override { SetUpFresh(); }

    // A new start folder, root and database (tests that loop over cases).
    void SetUpFresh() {
        // Replacing the holder drops the previous QTemporaryDir, which removes its tree, so a
        // repeated SetUpFresh starts from an empty folder.
        dirHolder = std::make_unique<QTemporaryDir>();
        QTemporaryDir& dir = *dirHolder;
        // Closes the database of an earlier case before it is pointed at the new folder.
        db.Close();
        header = ExamHeader{};
        results = ExamResults{};
        currentPatient = 0;
        errors.Clear();
        copy = {};
        state = ExamArchiveState{};
        tmp = dir.filePath("start/TMP");
        root = dir.filePath("C/ZORVDAT/EXAMES");
        QDir().mkpath(tmp);
        QDir().mkpath(root);
        db.SetFolder(dir.filePath("db"));
        QDir().mkpath(db.Folder());
        db.CreateEmpty();
        // From this number, date and hour, together with the host name in Context, the tests
        // expect the folder 0000000012_MARIA SOUZA and the key 1203250941HOSTNAME-L.
        SetFieldBytes(header.ExameN, "12");
        SetFieldBytes(header.Paciente, "MARIA SOUZA");
        SetFieldBytes(header.Data, "250312");
        SetFieldBytes(header.Hora, "09:41");
        SetFieldBytes(header.Idade, "54");
        header.Tipo = kExerciseTest;
        // Three snapshots, matching the EXM.000 to EXM.002 that FillWorkingSet writes.
        results.NumRegistros = 3;
    }

    ArchiveContext Context(bool salvar = true) {
        return ArchiveContext{tmp, root, QStringLiteral("HOSTNAME-LONGER"), salvar, header, results, db,
                              currentPatient, errors, PortugueseTexts(), copy};
    }

    // A working set as an exam leaves it; each file's bytes differ.
    void FillWorkingSet() {
        auto put = [this](const QString& name, int size) {
            QByteArray b(size, '\0');
            // Byte i is (i*7 + 13*name length + first character code) & 0xFF; for "MARCA.001" (9
            // characters, 'M' = 77), byte 0 is 117+77 = 194.
            for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + name.size() * 13 + name[0].unicode()) & 0xFF);
            test::WriteBytes(QDir(tmp).filePath(name), b);
        };
        put("MARCA.001", 1800);
        put("Relivre.rtf", 300);  // spelt as an older program left it
        for (int i = 0; i < 3; ++i) put(QString("EXM.%1").arg(i, 3, 10, QChar('0')), 47084);
        // GRAVA.D01 to GRAVA.D13, sized 4001 to 4013 bytes.
        for (int lead = 1; lead <= 13; ++lead) put(QString("GRAVA.D%1").arg(lead, 2, 10, QChar('0')), 4000 + lead);
        put("TRECHO1.RGA", 900);
        put("RRESF.TXT", 40);
        put("RROUT03.TXT", 20);
    }

    QStringList FolderFiles(const QString& folder) const {
        // Sorted by name and including hidden files, so comparing against a literal list does not
        // depend on directory order.
        QStringList l = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return l;
    }
    std::map<QString, QByteArray> Tree(const QString& top) const {
        std::map<QString, QByteArray> out;
        QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            // Keys are relative to top, so trees taken from different folders compare by file
            // name.
            out[QDir(top).relativeFilePath(p)] = test::FileBytes(p);
        }
        return out;
    }

    int LiveExamRows() {
        // A second reader opened on the same folder counts what is on disk rather than what db
        // holds. Records are numbered from 1, and deleted rows are not counted.
        PatientDatabase check(db.Folder());
        check.Open(false);
        int n = 0;
        for (std::uint32_t r = 1; r <= check.Exams().RecordCount(); ++r) n += !check.Exams().IsDeleted(r);
        return n;
    }

    // Held through a pointer so SetUpFresh can swap in a new temporary folder.
    std::unique_ptr<QTemporaryDir> dirHolder;
    QString tmp, root;
    PatientDatabase db;
    ExamHeader header{};
    ExamResults results{};
    int currentPatient = 0;
    RecordingErrorDisplay errors;
    std::function<bool(const QString&, const QString&)> copy;
    ExamArchiveState state;
};


}  // namespace zorv
