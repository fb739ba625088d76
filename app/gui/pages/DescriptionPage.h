#pragma once
// The "Description" page: the selected view's description in a memo, and the
// "&Save" button that stores the memo's text.

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace qv {

class TDescriptionPage : public QWidget {
    Q_OBJECT
public:
    explicit TDescriptionPage(QWidget* parent = nullptr);
    void ShowDescription(const QString& text);
    QString Description() const;

signals:
    void SaveClicked();

private:
    QPushButton* btnSaveDescr;
    QPlainTextEdit* memDescr;
};

} // namespace qv
