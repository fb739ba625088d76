#include "app/gui/pages/ViewSourcePage.h"

#include "app/core/ServerMessage.h"
#include "app/core/TextDiff.h"
#include "app/gui/DiffView.h"
#include "app/gui/FindBar.h"
#include "platform/CharsetText.h"

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

size_t TrimmedSize(const std::string& text)
{
    const size_t last = text.find_last_not_of(" \t\r\n;");
    return last == std::string::npos ? 0 : last + 1;
}

} // namespace

TViewSourcePage::TViewSourcePage(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet1");
    splErr = new QSplitter(Qt::Vertical, this);
    splErr->setObjectName("splErr");
    splErr->setHandleWidth(3);
    splErr->setChildrenCollapsible(false);
    auto* editorPart = new QWidget(splErr);
    edViewTxt = new QsciScintilla(editorPart);
    edViewTxt->setObjectName("edViewTxt");
    pnlFind = new TFindBar(*edViewTxt, this);
    memChanges = new TDiffView(editorPart);
    memChanges->setObjectName("memChanges");
    memChanges->setVisible(false);
    auto* split = new QSplitter(Qt::Vertical, editorPart);
    split->setObjectName("splChanges");
    split->setChildrenCollapsible(false);
    split->addWidget(edViewTxt);
    split->addWidget(memChanges);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 1);
    auto* editorLayout = new QVBoxLayout(editorPart);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(0);
    editorLayout->addWidget(split, 1);
    editorLayout->addWidget(pnlFind);
    lstErr = new QListWidget(splErr);
    lstErr->setObjectName("lstErr");
    lstErr->setMinimumHeight(40);
    // Long lines (a path, a server's message) wrap instead of scrolling sideways.
    lstErr->setWordWrap(true);
    lstErr->setResizeMode(QListView::Adjust);
    lstErr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstErr->setVisible(false);
    splErr->setStretchFactor(0, 1);
    splErr->setStretchFactor(1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splErr);
    SetupEditor();
    connect(edViewTxt, &QsciScintilla::textChanged, this, &TViewSourcePage::TextChanged);
    connect(edViewTxt, &QsciScintilla::textChanged, this, &TViewSourcePage::UpdateChanges);
    edViewTxt->installEventFilter(this);
    lstErr->installEventFilter(this);
}

void TViewSourcePage::SetupEditor()
{
    // 13-pixel characters; the lexer takes sizes in points only (10 pt at 96 dpi).
    QFont mono;
    mono.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    auto* lexer = new QsciLexerSQL(edViewTxt);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono, -1);
    for (int style : {QsciLexerSQL::Comment, QsciLexerSQL::CommentLine, QsciLexerSQL::CommentDoc,
                      QsciLexerSQL::CommentLineHash, QsciLexerSQL::CommentDocKeyword,
                      QsciLexerSQL::CommentDocKeywordError, QsciLexerSQL::PlusComment})
        lexer->setColor(Qt::blue, style);
    lexer->setColor(Qt::red, QsciLexerSQL::Number);
    // String literals sit on the colour of an inactive window's border.
    const QColor inactiveBorder = palette().color(QPalette::Inactive, QPalette::Window);
    lexer->setPaper(inactiveBorder, QsciLexerSQL::SingleQuotedString);
    edViewTxt->setLexer(lexer);
    edViewTxt->setUtf8(true);
    edViewTxt->setMarginsFont(mono);
    edViewTxt->setMarginType(0, QsciScintilla::NumberMargin);
    edViewTxt->setMarginLineNumbers(0, true);
    edViewTxt->setMarginWidth(0, QStringLiteral("000"));
    // Marks of what differs from the stored text, in a narrow margin of their own.
    edViewTxt->setMarginType(1, QsciScintilla::SymbolMargin);
    edViewTxt->setMarginWidth(1, 8);
    edViewTxt->setMarginMarkerMask(1, (1 << ChangedMarker) | (1 << RemovedMarker));
    edViewTxt->markerDefine(QsciScintilla::FullRectangle, ChangedMarker);
    edViewTxt->setMarkerBackgroundColor(QColor(60, 170, 60), ChangedMarker);
    edViewTxt->setMarkerForegroundColor(QColor(60, 170, 60), ChangedMarker);
    edViewTxt->markerDefine(QsciScintilla::RightTriangle, RemovedMarker);
    edViewTxt->setMarkerBackgroundColor(QColor(210, 40, 40), RemovedMarker);
    edViewTxt->setMarkerForegroundColor(QColor(210, 40, 40), RemovedMarker);
    // The line where the server found a fault: a tinted background.
    edViewTxt->markerDefine(QsciScintilla::Background, ErrorMarker);
    edViewTxt->setMarkerBackgroundColor(QColor(255, 200, 200), ErrorMarker);
    edViewTxt->setEdgeMode(QsciScintilla::EdgeLine);
    edViewTxt->setEdgeColumn(60);
    edViewTxt->setEdgeColor(QColor(192, 192, 192));
    // Sideways scrolling as wide as the lines shown need, not a fixed width.
    edViewTxt->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, 1);
    FitScrollWidth();
    connect(edViewTxt, &QsciScintilla::linesChanged, this, [this] {
        // At least two digits, more when the text grows past 99 lines.
        const int digits = std::max<int>(2, QString::number(edViewTxt->lines()).size());
        edViewTxt->setMarginWidth(0, QString(digits + 1, '0'));
    });
}

void TViewSourcePage::FitScrollWidth() { edViewTxt->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1); }

void TViewSourcePage::ShowText(const QString& text)
{
    edViewTxt->setReadOnly(false);
    stored_ = text;
    edViewTxt->setText(text);
    FitScrollWidth();
    // A new text is read from its start: the editor keeps its caret line and
    // its horizontal scrolling otherwise, and a long line typed before would
    // leave the new text scrolled out of sight.
    edViewTxt->setCursorPosition(0, 0);
    edViewTxt->setFirstVisibleLine(0);
    edViewTxt->SendScintilla(QsciScintilla::SCI_SETXOFFSET, 0);
    edViewTxt->setModified(false);
}

QString TViewSourcePage::Text() const { return edViewTxt->text(); }

void TViewSourcePage::Clear()
{
    stored_.clear();
    edViewTxt->setReadOnly(false);
    edViewTxt->clear();
    FitScrollWidth();
}

void TViewSourcePage::ShowNoView()
{
    Clear();
    edViewTxt->setReadOnly(true);
}

void TViewSourcePage::ShowChanges(bool shown)
{
    memChanges->setVisible(shown);
    UpdateChanges();
}

bool TViewSourcePage::ChangesShown() const { return memChanges->isVisible(); }

void TViewSourcePage::UpdateChanges()
{
    edViewTxt->markerDeleteAll(ChangedMarker);
    edViewTxt->markerDeleteAll(RemovedMarker);
    const QString text = edViewTxt->text();
    const QByteArray before = stored_.toUtf8(), after = text.toUtf8();
    const TTextDiff diff(std::string_view(before.constData(), static_cast<size_t>(before.size())),
                         std::string_view(after.constData(), static_cast<size_t>(after.size())));
    for (const TDiffHunk& hunk : diff.Hunks()) {
        // The editor's lines from 0. Lines taken out with nothing in their place
        // mark the line they stood before; a changed line is marked as new.
        int line = hunk.newLines ? hunk.newStart - 1 : hunk.newStart;
        bool removed = false;
        for (const TDiffLine& l : hunk.lines) {
            if (l.kind == '-') {
                removed = true;
                continue;
            }
            if (l.kind == '+')
                edViewTxt->markerAdd(line, ChangedMarker);
            else if (removed)
                edViewTxt->markerAdd(line, RemovedMarker);
            removed = false;
            ++line;
        }
        if (removed)
            edViewTxt->markerAdd(std::max(0, edViewTxt->lines() - 1), RemovedMarker);
    }
    if (memChanges->isVisible())
        memChanges->ShowDiff(stored_, text, "stored", "edited");
}

void TViewSourcePage::ShowLines(const QStringList& lines)
{
    lstErr->clear();
    for (const QString& line : lines) {
        // A long line is read whole in its tip.
        lstErr->addItem(line);
        lstErr->item(lstErr->count() - 1)->setToolTip(line);
    }
    if (lines.isEmpty())
        return HideLines();
    if (lstErr->isVisibleTo(this))
        return;
    // Back at the height it had, or was stored with.
    const int height = LinesHeight();
    lstErr->setVisible(true);
    SetLinesHeight(height);
}

QRect TViewSourcePage::LinesRect() const
{
    if (!lstErr->isVisible())
        return {};
    return QRect(lstErr->mapToGlobal(QPoint(0, 0)), lstErr->size());
}

int TViewSourcePage::LinesHeight() const
{
    return linesShown_ && lstErr->isVisibleTo(this) ? lstErr->height() : storedLinesHeight_;
}

void TViewSourcePage::SetLinesHeight(int height)
{
    if (height <= 0)
        return;
    storedLinesHeight_ = height;
    linesShown_ = false;
    const int total = splErr->height() > 0 ? splErr->height() : 400;
    splErr->setSizes({std::max(total - height - splErr->handleWidth(), 1), height});
}

void TViewSourcePage::HideLines()
{
    // Its height goes with it: a splitter gives a hidden widget's room away.
    storedLinesHeight_ = LinesHeight();
    linesShown_ = false;
    lstErr->setVisible(false);
}

void TViewSourcePage::ClearErrorMark() { edViewTxt->markerDeleteAll(ErrorMarker); }

bool TViewSourcePage::MarkErrorPosition(const std::string& message, const std::vector<std::string>& sent,
                                        const std::string& charSet)
{
    ClearErrorMark();
    if (!ServerErrorPosition(message))
        return false;
    const std::string editor = ToConnectionText(edViewTxt->text(), charSet);
    const size_t editorEnd = TrimmedSize(editor);
    // The statement that ends with most of the editor's text: the tool writes
    // its own header in front of the user's select. The latest one wins a tie.
    size_t best = 0;
    const std::string* statement = nullptr;
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        const size_t end = TrimmedSize(*it);
        size_t common = 0;
        while (common < end && common < editorEnd && (*it)[end - 1 - common] == editor[editorEnd - 1 - common])
            ++common;
        if (common > best) {
            best = common;
            statement = &*it;
        }
    }
    if (!statement)
        return false;
    const auto at = EditorErrorPosition(message, *statement, TrimmedSize(*statement) - best, editor,
                                        editorEnd - best, charSet == "UTF8" || charSet == "UNICODE_FSS");
    if (!at)
        return false;
    const int line = at->line - 1;
    edViewTxt->setCursorPosition(line, at->column - 1);
    edViewTxt->ensureLineVisible(line);
    edViewTxt->markerAdd(line, ErrorMarker);
    return true;
}

bool TViewSourcePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edViewTxt) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key held down repeats its press and release: one press, one release.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
            pressed_[key->key()] = key->modifiers();
        } else if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
            Qt::KeyboardModifiers modifiers = key->modifiers();
            if (const auto at = pressed_.find(key->key()); at != pressed_.end()) {
                modifiers |= at->second;
                pressed_.erase(at);
            }
            emit KeyReleased(key->key(), modifiers);
        } else if (event->type() == QEvent::Resize) {
            FitScrollWidth();
        } else if (event->type() == QEvent::FocusOut) {
            pressed_.clear();
        }
    } else if (watched == lstErr && event->type() == QEvent::Resize && lstErr->isVisible()) {
        linesShown_ = true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv
