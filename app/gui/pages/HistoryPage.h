#pragma once
// The "&History" page: the selected view's entries in the change history (time,
// user, the definition before the alteration), "&Revert", which takes the view
// back to the chosen entry, and under them what the chosen entry's alteration
// changed in the text, as a diff of its text before and after.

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
        QString Time;
        QString User;
        QString Text;     // on one line
        QString ToolTip;  // the whole text
        QString OldText, NewText;  // the definition before and after the alteration
    };
    void ShowRows(const std::vector<TRow>& rows);
    // The history could not be read: the message in place of the entries.
    void ShowFailure(const QString& message);
    // The chosen entry's number, if one is chosen.
    std::optional<qint64> ChosenEntry() const;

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
