#pragma once
// The five reference lists that feed the drop-down lists of the data
// windows: health plans, medications, referring physicians, responsible
// physicians and heart rhythms. Each is a text file of Windows-1252 lines
// ended by CR LF, one entry per line:
//
//   list           file                      entry length  editor memo limit
//   Convenio       C:\ZORVDAT\CONVENIO.TXT   15            900
//   Medicamentos   C:\ZORVDAT\MEDICAM.TXT    20            1000
//   Indicantes     C:\ZORVDAT\INDICA.TXT     40            1600
//   Responsaveis   RESPONS.TXT (start folder) 35           1400
//   Ritmos         RITMOS.TXT (start folder)  20           400
//
// Reading: every line is one entry, cut to the entry length, in file order;
// a blank line is an empty entry; a last line without a line end is an
// entry when it holds anything. The rhythm list always offers the three
// built-in rhythms (interface texts 42, 43, 44) before the file's lines.
//
// One ReferenceListModel per file is shared by every window that shows the
// list, so a refill after an edit reaches all of them at once.
//
// Threads: everything here runs on the window thread.

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace zorv {

class ErrorDisplay;
class PathMap;
class UiTextTable;

enum class ReferenceList { Convenio = 0, Medicamentos, Indicantes, Responsaveis, Ritmos };
inline constexpr int kReferenceListCount = 5;
inline constexpr std::array<ReferenceList, kReferenceListCount> kAllReferenceLists = {
    ReferenceList::Convenio, ReferenceList::Medicamentos, ReferenceList::Indicantes, ReferenceList::Responsaveis,
    ReferenceList::Ritmos};

struct ReferenceListInfo {
    const char* jsonName;     // name in zorv88-tool's output
    const char* windowsPath;  // where the file lives (Windows form)
    int entryLength;          // characters kept of each line
    int memoLimit;            // characters the editor's memo accepts (a line break counts 2)
};
const ReferenceListInfo& InfoOf(ReferenceList list);

// The file's lines: split at LF, a CR before the LF removed, the last line
// kept when it holds anything. Nothing is cut.
QStringList SplitListFile(const QByteArray& bytes);
// The entries of a file's bytes: each line cut to `entryLength` characters.
QStringList ParseListFile(const QByteArray& bytes, int entryLength);
// The bytes of a list file: each line in Windows-1252 ended by CR LF. The
// lines must be representable (see Cp1252Unrepresentable).
QByteArray EncodeListFile(const QStringList& lines);
// The lines of an editor's text: split at line breaks; one line break at the
// very end does not start another line; an empty text has no line.
QStringList EditorLines(const QString& text);
// The (zero-based) lines longer than `entryLength`.
QList<int> TooLongLines(const QStringList& lines, int entryLength);
// Characters of a memo text as the file will hold them: a line break is CR LF.
int MemoLength(const QString& text);

// One list as the windows show it. Read-only for its views: an editable
// combo box that uses it must set QComboBox::NoInsert (typed text goes to
// the window's field, never into the shared list).
class ReferenceListModel final : public QAbstractListModel {
  public:
    explicit ReferenceListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& Entries() const { return entries_; }
    // Replaces every entry in one model reset.
    void SetEntries(const QStringList& entries);

  private:
    QStringList entries_;
};

class ReferenceLists {
  public:
    // `texts` gives the built-in rhythms in the current language; both must
    // outlive this object.
    ReferenceLists(const PathMap& paths, const UiTextTable& texts);
    ReferenceLists(const ReferenceLists&) = delete;
    ReferenceLists& operator=(const ReferenceLists&) = delete;

    ReferenceListModel& Model(ReferenceList list) { return *models_[Index(list)]; }
    const ReferenceListModel& Model(ReferenceList list) const { return *models_[Index(list)]; }
    QString HostPath(ReferenceList list) const;

    // Fills every list from its file (program start).
    void LoadAll();
    // Re-reads one file into its list. When the file cannot be opened the
    // list keeps its entries and false is returned. The rhythm list gets
    // the built-in rhythms first.
    bool Refill(ReferenceList list);
    // The built-in rhythms changed language: the rhythm list is rebuilt with
    // the new ones and its file entries as they are.
    void RetranslateBuiltIns();
    QStringList BuiltInRhythms() const;

    // What the editor's memo starts with: the file's lines, uncut, when the
    // file exists; otherwise what the memo last held in this run. nullopt
    // (and the error shown) when the file exists but cannot be read: the
    // editor must not open, or its OK would replace a file it never showed.
    std::optional<QStringList> EditorStart(ReferenceList list, ErrorDisplay& errors);
    // The editor was closed with OK on these lines (already checked): keeps
    // them as the memo's content, rewrites the file in one step and refills
    // the list. A failed write shows the file-creation error and leaves the
    // file and the list as they were.
    bool Save(ReferenceList list, const QStringList& lines, ErrorDisplay& errors);
    // The editor was cancelled: its text is what the memo holds when it
    // opens again without a file (nothing is written).
    void KeepEditorLines(ReferenceList list, const QStringList& lines) { memo_[Index(list)] = lines; }

  private:
    static int Index(ReferenceList list) { return static_cast<int>(list); }
    QStringList WithBuiltIns(ReferenceList list, const QStringList& fileEntries) const;

    const PathMap& paths_;
    const UiTextTable& texts_;
    std::array<ReferenceListModel*, kReferenceListCount> models_{};
    std::array<QStringList, kReferenceListCount> fileEntries_;  // the entries that came from each file
    std::array<QStringList, kReferenceListCount> memo_;         // the editor's last content
    QObject owner_;                                             // parent of the models
};

// Texts the numbered table does not hold, in the table's language.
bool ListTextsAreSpanish(const UiTextTable& texts);
QString ListFileCreateErrorText(const UiTextTable& texts, const QString& path, const QString& reason);
QString ListFileReadErrorText(const UiTextTable& texts, const QString& path, const QString& reason);
QString ListUnstorableText(const UiTextTable& texts, const QString& characters);
// Lines (one-based numbers, first few shown) longer than the entry length.
QString ListTooLongQuestionText(const UiTextTable& texts, const QStringList& lines, const QList<int>& tooLong,
                                int entryLength);

}  // namespace zorv
