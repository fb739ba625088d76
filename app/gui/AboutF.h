#pragma once
// The About box: the program's name, version, purpose and two links.

#include <QDialog>
#include <QLabel>

#include <functional>

class QFrame;
class QPushButton;

namespace qv {

// A label that acts as a link: hand pointer, underlined while the mouse is over it.
class TActiveLabel : public QLabel {
    Q_OBJECT
public:
    explicit TActiveLabel(QWidget* parent = nullptr);
    std::function<void()> OnClick;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* ProductNameL;
    QLabel* Label2;
    QLabel* VersionL;
    QFrame* Shape1;
    QLabel* DescL;
    QFrame* Shape2;
    QLabel* Image2;
    QLabel* Label3;
    QLabel* EMailL;
    QLabel* UrlL;
    TActiveLabel* MailLink;
    TActiveLabel* WebLink;
    QFrame* Shape3;
    QPushButton* CloseB;

    // The build's version ("0.1.0"); empty when the build carries none.
    static QString GetVersionString();
    // Where a link click goes; the default asks the desktop to open it.
    static std::function<void(const QString& url)> OpenUrlHook;

private:
    void FormCreate();
};

// Shows the About box modally.
void ShowAboutBox(QWidget* parent = nullptr);

} // namespace qv
