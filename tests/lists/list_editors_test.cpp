#include "lists/ui/list_editors.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Saves a picture of a window when ZORV_SCREENSHOT_DIR is set (to look at
// it by eye); the checks do not depend on it.
void MaybeSave(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("ZORV_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ListEditorTest : public ::testing::Test {
  protected:
    ListEditorTest() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start);
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        paths = std::make_unique<PathMap>(dir.path(), start);
        lists = std::make_unique<ReferenceLists>(*paths, texts);
    }
    std::unique_ptr<ListEditorDialog> Editor(ReferenceList list) {
        switch (list) {
            case ReferenceList::Convenio: return std::make_unique<TfrmConvenio>(*lists, texts, errors);
            case ReferenceList::Medicamentos: return std::make_unique<TfrmMedicamentos>(*lists, texts, errors);
            case ReferenceList::Indicantes: return std::make_unique<TfrmIndica>(*lists, texts, errors);
            case ReferenceList::Responsaveis: return std::make_unique<TfrmResponsaveis>(*lists, texts, errors);
            case ReferenceList::Ritmos: return std::make_unique<TfrmRitmos>(*lists, texts, errors);
        }
        return nullptr;
    }
    QTemporaryDir dir;
    QString start;
    RecordingErrorDisplay errors;
    CurrentUiTexts texts;
    std::unique_ptr<PathMap> paths;
    std::unique_ptr<ReferenceLists> lists;
};

TEST_F(ListEditorTest, CaptionsLabelsAndButtonsInBothLanguages) {
    struct Case {
        ReferenceList list;
        const char* window;
        const char* memo;
        const char* caption;
        QStringList labels;
    };
    const Case portuguese[] = {
        {ReferenceList::Convenio,
         "frmConvenio",
         "mmConvenios",
         "ZORV88 - Configurar - Convênios",
         {"Digite 1 nome de convênio por linha (até 15 caracteres):"}},
        {ReferenceList::Medicamentos,
         "frmMedicamentos",
         "mmMedicamentos",
         "ZORV88 - Configurar - Medicamentos",
         {"Digite 1 nome de medicamento por linha (até 20 caracteres):"}},
        {ReferenceList::Indicantes,
         "frmIndica",
         "mmIndica",
         "ZORV88 - Configurar - Indicantes",
         {"O nome do médico indicante já tem as letras Dr à esquerda. Digite:",
          "Dr. Nome do Indicante (até 40 caracteres por linha)", "ou",
          "Dra. Nome da Indicante (até 40 caracteres por linha)"}},
        {ReferenceList::Responsaveis,
         "frmResponsaveis",
         "mmResponsaveis",
         "ZORV88 - Configurar - Responsáveis",
         {"O nome do médico responsável já tem as letras Dr à esquerda. Digite:",
          "Dr. Nome do Responsável (até 35 caracteres por linha)", "ou",
          "Dra. Nome da Responsável (até 35 caracteres por linha)"}},
        {ReferenceList::Ritmos,
         "frmRitmos",
         "mmRitmos",
         "ZORV88 - Configuração - Ritmos",
         {"Sinusal", "Taquicardia Sinusal", "Juncional"}},
    };
    for (const Case& c : portuguese) {
        SCOPED_TRACE(c.window);
        auto editor = Editor(c.list);
        ASSERT_TRUE(editor->Activate());
        EXPECT_EQ(editor->objectName(), QString::fromLatin1(c.window));
        EXPECT_EQ(editor->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_TRUE(editor->isModal());
        ASSERT_NE(editor->findChild<QPlainTextEdit*>(QString::fromLatin1(c.memo)), nullptr);
        QStringList labels;
        for (QLabel* l : editor->findChildren<QLabel*>()) labels << l->text();
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(editor->findChild<QPushButton*>(QStringLiteral("btOK"))->text(), QStringLiteral("OK"));
        EXPECT_EQ(editor->findChild<QPushButton*>(QStringLiteral("btCancelar"))->text(), QStringLiteral("Cancelar"));
    }
    texts.Select(SpanishTexts());
    auto editor = Editor(ReferenceList::Indicantes);
    ASSERT_TRUE(editor->Activate());
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("ZORV88 - Configurar - Derivantes"));
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("Label4"))->text(),
              QStringLiteral("Dra. Nombre de la Derivante (hasta 40 caracteres por línea)"));
    auto rhythms = Editor(ReferenceList::Ritmos);
    ASSERT_TRUE(rhythms->Activate());
    EXPECT_EQ(rhythms->findChild<QLabel*>(QStringLiteral("lbRitmo3"))->text(), QStringLiteral("Nodal"));
}

TEST_F(ListEditorTest, OkRewritesTheFileAndEveryViewOfTheListAtOnce) {
    QComboBox setup, patient;
    QListView results;
    for (QComboBox* c : {&setup, &patient}) {
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setModel(&lists->Model(ReferenceList::Convenio));
    }
    results.setModel(&lists->Model(ReferenceList::Convenio));
    auto editor = Editor(ReferenceList::Convenio);
    ASSERT_TRUE(editor->Activate());
    editor->Memo()->setPlainText(QStringLiteral("SUS\nUnimed Saúde\n\nIPÊ"));
    ASSERT_TRUE(editor->btOKClick());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT")),
              QByteArray("SUS\r\nUnimed Sa\xfa\x64\x65\r\n\r\nIP\xca\r\n"));
    for (QComboBox* c : {&setup, &patient}) {
        ASSERT_EQ(c->count(), 4);
        EXPECT_EQ(c->itemText(1), QStringLiteral("Unimed Saúde"));
        EXPECT_EQ(c->itemText(2), QString());
    }
    EXPECT_EQ(results.model()->rowCount(), 4);
    // Typed text in a combo box never goes into the shared list.
    setup.setEditText(QStringLiteral("Particular"));
    EXPECT_EQ(patient.count(), 4);
    // Cancel changes nothing.
    auto again = Editor(ReferenceList::Convenio);
    ASSERT_TRUE(again->Activate());
    EXPECT_EQ(again->Memo()->toPlainText(), QStringLiteral("SUS\nUnimed Saúde\n\nIPÊ"));
    again->Memo()->setPlainText(QStringLiteral("outro"));
    again->reject();
    EXPECT_EQ(setup.count(), 4);
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT")).left(5), QByteArray("SUS\r\n"));
    // Without a file the next opening shows what the memo last held.
    QFile::remove(dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT"));
    auto third = Editor(ReferenceList::Convenio);
    ASSERT_TRUE(third->Activate());
    EXPECT_EQ(third->Memo()->toPlainText(), QStringLiteral("outro"));
    EXPECT_EQ(setup.count(), 4);
}

TEST_F(ListEditorTest, TooLongLinesAreShownAndCutOnlyWhenTheOperatorAgrees) {
    auto editor = Editor(ReferenceList::Convenio);
    ASSERT_TRUE(editor->Activate());
    const QString plan = QStringLiteral("UNIMED COOPERATIVA DE TRABALHO MEDICO SP");  // 40 characters
    editor->Memo()->setPlainText(QStringLiteral("SUS\n") + plan);
    // The part beyond 15 characters is shaded while typing.
    const auto shades = editor->Memo()->extraSelections();
    ASSERT_EQ(shades.size(), 1);
    EXPECT_EQ(shades[0].cursor.selectedText(), plan.mid(15));
    // "No": the window stays, the file is not written, the excess is selected.
    errors.answers = {Answer::No};
    EXPECT_FALSE(editor->btOKClick());
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT")));
    auto e = errors.Entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, RecordingErrorDisplay::Entry::Question);
    EXPECT_EQ(e[0].caption, QStringLiteral("AVISO"));
    EXPECT_TRUE(e[0].text.contains(QStringLiteral("2: UNIMED COOPERAT | IVA DE TRABALHO MEDICO SP")))
        << e[0].text.toStdString();
    EXPECT_EQ(editor->Memo()->textCursor().selectedText(), plan.mid(15));
    // "Yes": the cut line is what the file and the lists hold.
    errors.answers = {Answer::Yes};
    EXPECT_TRUE(editor->btOKClick());
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/C/ZORVDAT/CONVENIO.TXT")),
              QByteArray("SUS\r\nUNIMED COOPERAT\r\n"));
    EXPECT_EQ(lists->Model(ReferenceList::Convenio).Entries(), (QStringList{"SUS", "UNIMED COOPERAT"}));
}

TEST_F(ListEditorTest, CharactersWindows1252CannotHoldAreRefused) {
    auto editor = Editor(ReferenceList::Responsaveis);
    ASSERT_TRUE(editor->Activate());
    editor->Memo()->setPlainText(QStringLiteral("Łukasz Nowak\nΑθηνά € ok"));
    EXPECT_FALSE(editor->btOKClick());
    EXPECT_FALSE(QFile::exists(start + QStringLiteral("/RESPONS.TXT")));
    ASSERT_EQ(errors.Errors().size(), 1);
    EXPECT_EQ(errors.Errors()[0], QStringLiteral("A lista contém caracteres que não podem ser gravados: ŁΑθηνά"));
    EXPECT_EQ(editor->result(), 0);
}

TEST_F(ListEditorTest, TheMemoTakesNoMoreThanItsLimitButShowsALongerFileWhole) {
    auto editor = Editor(ReferenceList::Ritmos);  // 400 characters, a line break counting 2
    ASSERT_TRUE(editor->Activate());
    QTextCursor c = editor->Memo()->textCursor();
    for (int i = 0; i < 30; ++i) c.insertText(QStringLiteral("Fibrilacao Atrial\n"));  // 19 each
    EXPECT_EQ(MemoLength(editor->Memo()->toPlainText()), 400);
    editor->Memo()->clear();
    editor->Memo()->insertPlainText(QString(500, QLatin1Char('x')));  // one paste
    EXPECT_EQ(editor->Memo()->toPlainText().size(), 400);

    QFile f(start + QStringLiteral("/RITMOS.TXT"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 40; ++i) f.write("Bloqueio AV 2o grau\r\n");  // 21 * 40 = 840 bytes
    f.close();
    ASSERT_TRUE(editor->Activate());
    const QString loaded = editor->Memo()->toPlainText();
    EXPECT_EQ(EditorLines(loaded).size(), 40);
    // Typing into it adds nothing, and nothing of the file is lost.
    editor->Memo()->moveCursor(QTextCursor::End);
    editor->Memo()->insertPlainText(QStringLiteral("x"));
    EXPECT_EQ(editor->Memo()->toPlainText(), loaded);
    // Deleting is allowed; typing is again once the text is within the limit.
    editor->Memo()->moveCursor(QTextCursor::Start);
    editor->Memo()->textCursor().deleteChar();
    editor->Memo()->insertPlainText(QStringLiteral("Y"));
    EXPECT_EQ(editor->Memo()->toPlainText(), loaded.mid(1));
    const QString within = loaded.left(370);  // 18 lines and 10 characters: 388 in the file
    ASSERT_EQ(MemoLength(within), 388);
    editor->Memo()->setPlainText(within);
    editor->Memo()->moveCursor(QTextCursor::End);
    editor->Memo()->insertPlainText(QStringLiteral("0123456789ABC"));
    EXPECT_EQ(editor->Memo()->toPlainText(), within + QStringLiteral("0123456789AB"));
}

TEST_F(ListEditorTest, ScreenshotsInBothLanguages) {
    QFile f(start + QStringLiteral("/RESPONS.TXT"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Cp1252Encode(QStringLiteral(
        ". Ana Beatriz Conceição\r\n. José Antônio Ribeiro\r\na. Maria da Glória Sant'Ana Figueiredo\r\n")));
    f.close();
    for (const UiTextTable* table : {&PortugueseTexts(), &SpanishTexts()}) {
        texts.Select(*table);
        auto editor = Editor(ReferenceList::Responsaveis);
        ASSERT_TRUE(editor->Activate());
        editor->resize(editor->sizeHint());
        editor->show();
        MaybeSave(*editor,
                  table == &SpanishTexts() ? QStringLiteral("responsaveis_es") : QStringLiteral("responsaveis_pt"));
        EXPECT_EQ(editor->Memo()->extraSelections().size(), 1);  // the third name is longer than 35
        auto rhythms = Editor(ReferenceList::Ritmos);
        ASSERT_TRUE(rhythms->Activate());
        rhythms->Memo()->setPlainText(QStringLiteral("Fibrilação Atrial\nFlutter Atrial com condução variável"));
        rhythms->resize(rhythms->sizeHint());
        rhythms->show();
        MaybeSave(*rhythms, table == &SpanishTexts() ? QStringLiteral("ritmos_es") : QStringLiteral("ritmos_pt"));
    }
}

}  // namespace
}  // namespace zorv
