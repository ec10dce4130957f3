// The unsaved-exam question: asked only while the working set holds a
// finished exam no save has taken; its three answers; and the exam numbers
// a start proposes (a fresh installation, a shared exam table).

#include "app/unsaved_exam.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "app/exam_records.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/sound.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Builds a workstation under a temporary root, with C/ZORV88 and its TMP subfolder as the start
// folder. It puts exam number 0000000009 and patient ANA COSTA into the header, and the expected
// question text below is built from these two fields.
struct Station {
    Station() {
        start = root.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start + QStringLiteral("/TMP"));
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(root.path(), start));
        SetFieldBytes(ws->header.ExameN, "0000000009");
        SetFieldBytes(ws->header.Paciente, "ANA COSTA");
    }
    QTemporaryDir root;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
};

// Each row sets the two archive flags and scripts the answers. A finished exam opened from the
// archive is never asked about. Save runs the callback once and goes on only if it returns true.
// Discard goes on and clears the mark without saving. Cancel stops and keeps the mark.
TEST(UnsavedExam, AskedOnlyForAFinishedUnsavedExamAndEachAnswerDoesItsPart) {
    struct Case {
        const char* what;
        bool unsaved;
        bool fromArchive;
        std::vector<SaveChoice> answers;
        bool saveResult;
        bool expectedGoOn;
        bool expectedAsked;
        int expectedSaves;
        bool expectedStillUnsaved;
    } cases[] = {
        {"nothing unsaved", false, false, {}, true, true, false, 0, false},
        {"an exam under review", true, true, {}, true, true, false, 0, true},
        {"save succeeds", true, false, {SaveChoice::Save}, true, true, true, 1, true},
        {"save fails", true, false, {SaveChoice::Save}, false, false, true, 1, true},
        {"discard", true, false, {SaveChoice::Discard}, true, true, true, 0, false},
        {"cancel", true, false, {SaveChoice::Cancel}, true, false, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Station for each row, so the flags and recorded entries of one row cannot carry
        // into the next.
        Station s;
        s.ws->archive.unsavedExam = c.unsaved;
        s.ws->archive.fromArchive = c.fromArchive;
        // The recording display gives these answers, in order, to the questions it is asked; an
        // empty list fits the rows where no question is expected.
        s.errors.choices = c.answers;
        int saves = 0;
        // The callback stands in for the save: it counts its calls and returns the row's result,
        // and on a Save answer that result becomes goOn.
        const bool goOn = ResolveUnsavedExam(*s.ws, UnsavedExamMoment::NewExamStart, [&] {
            ++saves;
            return c.saveResult;
        });
        EXPECT_EQ(goOn, c.expectedGoOn);
        EXPECT_EQ(saves, c.expectedSaves);
        const auto entries = s.errors.Entries();
        // ASSERT, not EXPECT, so that entries[0] is never read from an empty list.
        ASSERT_EQ(entries.size(), c.expectedAsked ? 1u : 0u);
        if (c.expectedAsked) {
            EXPECT_EQ(entries[0].kind, RecordingErrorDisplay::Entry::Question);
            EXPECT_EQ(entries[0].text, UnsavedExamQuestionText(PortugueseTexts(), "0000000009", "ANA COSTA"));
        }
        // The save itself clears the mark (SaveExam); the question never does on Save.
        EXPECT_EQ(s.ws->archive.unsavedExam, c.expectedStillUnsaved);
    }
}

TEST(UnsavedExam, TheQuestionSpeaksTheConfiguredLanguage) {
    for (const UiTextTable* t : {&PortugueseTexts(), &SpanishTexts()}) {
        const QString q = UnsavedExamQuestionText(*t, "0000000009", "ANA");
        EXPECT_TRUE(q.contains("0000000009"));
        // Only the Spanish text carries the opening question mark, so this check holds both ways:
        // present for Spanish, absent for Portuguese.
        EXPECT_EQ(q.contains(QStringLiteral("¿")), t == &SpanishTexts()) << q.toStdString();
        EXPECT_NE(SaveButtonText(*t), QString());
    }
    EXPECT_EQ(SaveButtonText(SpanishTexts()), QStringLiteral("Guardar"));
    EXPECT_EQ(SaveButtonText(PortugueseTexts()), QStringLiteral("Salvar"));
}

// A start empties the mark: the working set no longer holds that exam.
TEST(UnsavedExam, AnExamStartForgetsTheMarkAndAFreshInstallationProposesOne) {
    Station s;
    s.ws->archive.unsavedExam = true;
    // With the header emptied and no last number recorded yet, the start counts from nothing and
    // proposes 0000000001.
    ExamHeader empty{};
    s.ws->header = empty;
    ASSERT_TRUE(StartExamRecords(*s.ws, kRestingEcg));
    EXPECT_FALSE(s.ws->archive.unsavedExam);
    EXPECT_EQ(FieldText(s.ws->header.ExameN), QStringLiteral("0000000001"));
    // Cancelling returns lastExamNumber to its value before the start, here the empty string of a
    // fresh installation.
    CancelExamNumber(*s.ws);
    EXPECT_EQ(s.ws->archive.lastExamNumber, QString()) << "a cancelled start gives the number back";
}

// With the database in use, the start proposes a number no row holds.
TEST(UnsavedExam, AStartProposesANumberTheSharedTableDoesNotHold) {
    Station s;
    const QString dbFolder = s.root.path() + QStringLiteral("/db");
    QDir().mkpath(dbFolder);
    // An empty table in a db folder under the root, then two rows holding exam numbers 10 and 11.
    s.ws->db.SetFolder(dbFolder);
    s.ws->db.CreateEmpty();
    for (const char* n : {"0000000010", "0000000011"}) {
        ExamHeader other{};
        SetFieldBytes(other.ExameN, n);
        s.ws->db.AppendExam(other, "X", 1);
    }
    // From last number 9 the next candidate, 10, is already held, and so is 11. The first free
    // number is 12, and the start also records it as the new last number.
    s.ws->archive.lastExamNumber = QStringLiteral("0000000009");
    ASSERT_TRUE(StartExamRecords(*s.ws, kRestingEcg));
    EXPECT_EQ(FieldText(s.ws->header.ExameN), QStringLiteral("0000000012"));
    EXPECT_EQ(s.ws->archive.lastExamNumber, QStringLiteral("0000000012"));
}

}  // namespace
}  // namespace zorv
