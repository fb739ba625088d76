#pragma once
// The "&History" page: the selected view's entries in the change history (the
// time in local time with its offset from UTC, the user, the definition before
// the alteration), "&Revert", which takes the view back to the chosen entry,
// and under them what the chosen entry's alteration changed in the text, as a
// diff of its text before and after.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace qv {

class TDiffView;

class THistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit THistoryPage(QWidget* parent = nullptr);

    // One entry as the list shows it.
    struct TRow {
        qint64 Id = 0;
        QString Time;     // as stored: UTC, ISO 8601
        QString User;
        QString Text;     // on one line
        QString ToolTip;  // the whole text
        QString Views;    // what a revert takes back: the view, or the views altered with it
        bool Grouped = false;  // several views, altered together
        QString OldText, NewText;  // the definition before and after the alteration
    };
    void ShowRows(const std::vector<TRow>& rows);
    // The history could not be read: the message in place of the entries.
    void ShowFailure(const QString& message);
    // The chosen entry, if one is chosen.
    std::optional<TRow> ChosenRow() const;

    // A stored UTC time in local time with its offset: "2026-03-01 14:05:09 +01:00";
    // a text that is no such time as it is.
    static QString LocalTimeText(const QString& utc);

signals:
    void RevertClicked();

private:
    void Clear();
    void ShowChosenDiff();

    QPushButton* btnRevert;
    QTreeWidget* lstHistory;
    TDiffView* memHistoryDiff;
    std::vector<TRow> rows_;
};

} // namespace qv
