/*
 * Shows a fixed-size modal dialog with pictures drawn in code, texts supplied by the build and two
 * clickable links. The constructor places every child at absolute pixel positions and calls
 * FormCreate last, because the links are positioned from labels that must already exist and have
 * their size. A click travels from the link's mouse release through its OnClick callback to
 * OpenUrlHook or, when no hook is set, to the desktop. The hook is static, so it is shared by all
 * instances of the dialog.
 */
#include "app/gui/AboutF.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFrame>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace qv {

#ifndef QUENVALE_VERSION
// Fallback that lets the file compile without a version; a definition given on the compiler's
// command line wins.
#define QUENVALE_VERSION ""
#endif
// Product texts are settings supplied with the build (see app/gui/CMakeLists.txt).
#ifndef QUENVALE_ABOUT_NOTICE
#define QUENVALE_ABOUT_NOTICE ""
#endif
#ifndef QUENVALE_ABOUT_AUTHOR
#define QUENVALE_ABOUT_AUTHOR ""
#endif
#ifndef QUENVALE_ABOUT_LAYER
#define QUENVALE_ABOUT_LAYER ""
#endif
#ifndef QUENVALE_ABOUT_MAIL
#define QUENVALE_ABOUT_MAIL ""
#endif
#ifndef QUENVALE_ABOUT_URL
#define QUENVALE_ABOUT_URL ""
#endif

// ---------------------------------------------------------------- active label

TActiveLabel::TActiveLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

// Changes a copy of the current font, so family, size and weight stay as the creator of the label
// set them. leaveEvent undoes only the underline in the same way.
void TActiveLabel::enterEvent(QEnterEvent* event)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QLabel::enterEvent(event);
}

void TActiveLabel::leaveEvent(QEvent* event)
{
    QFont f = font();
    f.setUnderline(false);
    setFont(f);
    QLabel::leaveEvent(event);
}

// Qt sends the release to the widget that got the press, even when the pointer has moved away. The
// rect test therefore lets a user cancel a click by dragging off the label before letting go. A
// label without a callback ignores the click.
void TActiveLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick();
}

// ---------------------------------------------------------------- about box

std::function<void(const QString&)> TAboutForm::OpenUrlHook;

namespace {

// The parent owns the label. Its size fits the text and font of this moment, so a caller that
// changes either afterwards must call adjustSize again or set a geometry.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Draws a rule as a frame one pixel high that shows nothing but its background. The black Window
// colour is painted only because autoFillBackground is on. At left 8 the line ends at 8 + 377 =
// 385, inside the dialog's width of 390.
QFrame* NewLine(QWidget* parent, const char* name, int left, int top)
{
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setGeometry(left, top, 377, 1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Qt::black);
    line->setPalette(palette);
    return line;
}

// Sizes are in pixels, not points, so the text keeps its proportion to the dialog's fixed pixel
// layout whatever the screen's DPI. The families are tried in order until one is installed.
QFont PixelFont(const QStringList& families, int pixels, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The program's picture: a database drum on a blue tile.
QPixmap ProgramPicture()
{
    QPixmap pixmap(100, 100);
    // A new pixmap has undefined content; the corners outside the rounded tile would show it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 100, 100);
    tile.setColorAt(0, QColor(40, 90, 170));
    tile.setColorAt(1, QColor(20, 45, 100));
    p.setBrush(tile);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(6, 6, 88, 88, 12, 12);
    p.setBrush(QColor(235, 235, 225));
    p.setPen(QPen(QColor(20, 45, 100), 2));
    // The drum is layered, so the order of the calls matters: body with outline, then the bottom
    // ellipse over the body's lower edge.
    p.drawRect(28, 30, 44, 40);
    p.drawEllipse(28, 62, 44, 16);
    p.setPen(Qt::NoPen);
    // Refills the body without a pen to hide the upper half of the bottom ellipse's outline. It is
    // inset by one pixel on the left and right so the side lines survive.
    p.drawRect(29, 30, 42, 40);
    p.setPen(QPen(QColor(20, 45, 100), 2));
    p.drawEllipse(28, 22, 44, 16);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: starting at 180
    // * 16 = 2880 and spanning as much again draws just the lower half of each ellipse, the
    // visible front of a ring.
    p.drawArc(28, 38, 44, 16, 180 * 16, 180 * 16);
    p.drawArc(28, 52, 44, 16, 180 * 16, 180 * 16);
    p.drawArc(28, 62, 44, 16, 180 * 16, 180 * 16);
    return pixmap;
}

// The database-access layer's picture: a small badge.
QPixmap LayerPicture()
{
    QPixmap pixmap(88, 31);
    pixmap.fill(QColor(212, 208, 200));
    QPainter p(&pixmap);
    p.setPen(QColor(20, 45, 100));
    p.setBrush(QColor(240, 236, 226));
    // The one-pixel outline reaches one pixel past the given size, so 87 by 30 fills the 88 by 31
    // pixmap exactly.
    p.drawRect(0, 0, 87, 30);
    p.setFont(PixelFont({"DejaVu Sans", "Liberation Sans"}, 11, true));
    p.drawText(QRect(0, 0, 88, 31), Qt::AlignCenter, "SQL layer");
    return pixmap;
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutForm");
    // No caption text. An empty title is not enough: the X11 platform shows the
    // application's name in its place, so the caption is one blank.
    setWindowTitle(QStringLiteral(" "));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // No layout manager is used, so the size is fixed to match the coordinates below. A child that
    // is moved or enlarged needs its neighbours checked by hand.
    setFixedSize(390, 306);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(212, 208, 200));
    setPalette(background);

    const QFont text13 = PixelFont({"Tahoma", "Liberation Sans", "DejaVu Sans"}, 13);

    Image1 = NewLabel(this, "Image1", QString(), 0, 0);
    Image1->setPixmap(ProgramPicture());
    Image1->setGeometry(0, 0, 100, 100);
    ProductNameL = NewLabel(this, "ProductNameL", QString(), 120, 8);
    ProductNameL->setFont(PixelFont({"Tahoma", "Liberation Sans", "DejaVu Sans"}, 21, true));
    ProductNameL->setText("IBQuenvale");
    // The font and text were set after NewLabel had measured an empty label, so it has to be
    // measured again.
    ProductNameL->adjustSize();
    Label2 = NewLabel(this, "Label2", QString(), 120, 40);
    Label2->setFont(text13);
    Label2->setText(QString::fromUtf8(QUENVALE_ABOUT_NOTICE) + "\n" + QString::fromUtf8(QUENVALE_ABOUT_AUTHOR));
    Label2->adjustSize();
    VersionL = NewLabel(this, "VersionL", "Version ", 122, 80);
    Shape1 = NewLine(this, "Shape1", 8, 116);
    DescL = NewLabel(this, "DescL", QString(), 8, 122);
    DescL->setFont(text13);
    DescL->setText("Interbase tool for altering views,  from which exist  dependent objects.");
    DescL->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    DescL->setWordWrap(true);
    // Wrapped text needs a given width. The box ends at 122 + 39 = 161, above the line at 168.
    DescL->setGeometry(8, 122, 377, 39);
    Shape2 = NewLine(this, "Shape2", 5, 168);
    Image2 = NewLabel(this, "Image2", QString(), 8, 176);
    Image2->setPixmap(LayerPicture());
    Image2->setGeometry(8, 176, 88, 31);
    Label3 = NewLabel(this, "Label3", QString(), 120, 176);
    Label3->setText(QString::fromUtf8(QUENVALE_ABOUT_LAYER));
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ends at 176 + 41 = 217, just above the e-mail row at 224; a longer text would be cut off.
    Label3->setGeometry(120, 176, 265, 41);
    EMailL = NewLabel(this, "EMailL", "e-mail:", 120, 224);
    UrlL = NewLabel(this, "UrlL", "url:", 120, 240);
    Shape3 = NewLine(this, "Shape3", 5, 258);
    CloseB = new QPushButton("&Close", this);
    CloseB->setObjectName("CloseB");
    CloseB->setGeometry(309, 272, 75, 25);
    // Enter presses this button; Escape closes the dialog through QDialog itself.
    CloseB->setDefault(true);
    connect(CloseB, &QPushButton::clicked, this, &QDialog::accept);
    MailLink = nullptr;
    WebLink = nullptr;
    FormCreate();
}

void TAboutForm::FormCreate()
{
    // Looks at the hook when a link is clicked, not when the form is built, so a hook set later
    // still takes effect.
    auto open = [](const QString& url) {
        if (OpenUrlHook)
            OpenUrlHook(url);
        else
            QDesktopServices::openUrl(QUrl(url));  // a failure shows nothing
    };
    auto newLink = [this](const char* name, const QString& text, int top) {
        auto* link = new TActiveLabel(this);
        link->setObjectName(name);
        link->setText(text);
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        link->setPalette(palette);
        // Both links start from the width of EMailL, so they line up although "url:" is shorter.
        // With a label 40 pixels wide they would start at 120 + 40 + 5 = 165.
        link->move(EMailL->x() + EMailL->width() + 5, top);
        link->adjustSize();
        return link;
    };
    MailLink = newLink("MailLink", QString::fromUtf8(QUENVALE_ABOUT_MAIL), EMailL->y());
    // The label's text is also its target, so changing the text changes the address. The lambda
    // copies open because it outlives this method.
    MailLink->OnClick = [this, open] { open("mailto:" + MailLink->text()); };
    WebLink = newLink("WebLink", QString::fromUtf8(QUENVALE_ABOUT_URL), UrlL->y());
    WebLink->OnClick = [this, open] { open(WebLink->text()); };
    // Replaces the placeholder text from the constructor, and the label must grow to fit it.
    VersionL->setText("Version " + GetVersionString());
    VersionL->adjustSize();
}

QString TAboutForm::GetVersionString() { return QString::fromLatin1(QUENVALE_VERSION); }

void ShowAboutBox(QWidget* parent)
{
    // The form lives on the stack: exec blocks until it is closed, and its children are destroyed
    // with it on return.
    TAboutForm form(parent);
    form.exec();
}

} // namespace qv
