#pragma once
// The "&View Source" page: the SQL editor holding the selected view's CREATE
// VIEW text, the find bar under it, and on a splitter below them the error list
// of the last alteration or check. The main window puts texts in and reads the
// editor's text back; the page keeps how the editor looks, where a server fault
// is marked and how the error list shows. While the text is edited, the margin
// marks the lines that differ from the stored text, and on demand a pane under
// the editor shows the whole diff, so what Alter View will change is seen
// before it runs.

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QListWidget;
class QSplitter;
class QsciScintilla;

namespace qv {

class TDiffView;
class TFindBar;

class TViewSourcePage : public QWidget {
    Q_OBJECT
public:
    explicit TViewSourcePage(QWidget* parent = nullptr);

    // A view's text, shown from its first line and column, not modified.
    void ShowText(const QString& text);
    QString Text() const;
    void Clear();
    // No view selected: the editor empty and read-only.
    void ShowNoView();

    // The error list: the lines given, shown when there are any.
    void ShowLines(const QStringList& lines);
    void HideLines();
    // The error list's height as stored between runs: the stored one until the
    // list has been shown, then its own.
    int LinesHeight() const;
    void SetLinesHeight(int height);
    // Where the error list is on the screen; empty while it is hidden.
    QRect LinesRect() const;
    // Puts the caret where a server message places the fault in one of the sent
    // statements (in the connection's character set), and marks the line; false
    // when the message names no place.
    bool MarkErrorPosition(const std::string& message, const std::vector<std::string>& sent,
                           const std::string& charSet);
    void ClearErrorMark();
    // The marker number of the line where the server found a fault.
    static constexpr int ErrorMarker = 2;

    // The pane with the diff of the stored text (the one ShowText gave) and the editor's.
    void ShowChanges(bool shown);
    bool ChangesShown() const;
    // The margin's marks: a line added or changed since the stored text, and a
    // line before which stored lines were taken out.
    static constexpr int ChangedMarker = 3;
    static constexpr int RemovedMarker = 4;

signals:
    // The editor's text changed, by the user or by ShowText.
    void TextChanged();
    // A key was released in the editor, with the modifiers held at its release or
    // at its press: a person who lets go of Ctrl a moment before F9 (or a tool
    // that releases keys in the order it pressed them) still pressed Ctrl+F9.
    void KeyReleased(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupEditor();
    // Lets the editor's sideways scrolling fit the lines it shows again.
    void FitScrollWidth();
    // The margin's marks and the changes pane for the editor's text against the stored one.
    void UpdateChanges();

    QSplitter* splErr;
    QsciScintilla* edViewTxt;
    TFindBar* pnlFind;
    QListWidget* lstErr;
    std::map<int, Qt::KeyboardModifiers> pressed_;  // keys down in the editor, with their modifiers
    int storedLinesHeight_ = 97;
    bool linesShown_ = false;
    TDiffView* memChanges;
    QString stored_;
};

} // namespace qv
