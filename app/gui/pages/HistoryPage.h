#pragma once
// The "&History" page: the selected view's entries in the change history (time,
// user, the definition before the alteration) and "&Revert", which takes the
// view back to the chosen entry.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace qv {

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

    QPushButton* btnRevert;
    QTreeWidget* lstHistory;
};

} // namespace qv
