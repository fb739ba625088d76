/*
 * Edits the connection settings of a database in a modal form. The parameter lines in params_ are
 * the master copy: the user, password, role and character set boxes write into them through their
 * change handlers, and the lines box shows them without the password and replaces them when
 * edited. The database string is instead split into server, protocol and path boxes and put
 * together again when needed. ShowConnectionDialog fills the form, runs it and writes to the
 * database after OK. A test connects a separate database object with the same values.
 */
#include "dialogs/pKDXDBEdit.h"

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/pKDXDatabase.h"
#include "platform/Application.h"
#include "platform/PlatformDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <exception>
#include <memory>

namespace qv {

namespace {

// Names the box offers; it is editable, so others can be typed. Choosing NONE removes the lc_ctype
// line instead of writing one, see CharSetCChange.
const char* const CharSets[] = {
    "ASCII",     "CYRL",     "DOS437",  "DOS850",  "DOS852",    "DOS857",    "DOS860",  "DOS861",
    "DOS863",    "DOS865",   "DOS866",  "EUCJ_0208", "ISO8859_1", "NEXT",    "NONE",    "OCTETS",
    "SJIS_0208", "UNICODE_FSS", "UTF8", "WIN1250", "WIN1251", "WIN1252", "WIN1253", "WIN1254",
};

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // give; hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trim(const std::string& text)
{
    // Only blanks are cut, not tabs. For " a b " first is 1 and the last non-blank is at 3, so 3 -
    // 1 + 1 = 3 characters remain: "a b". Text of blanks alone gives the empty string.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The first line whose name part, lower-cased, begins with name; -1 when none.
int FindLine(const TStringList& lines, const std::string& name)
{
    // name itself is not lower-cased, so callers pass it in lower case. It need only be a prefix:
    // "sql_role" finds "SQL_ROLE_NAME=ADMIN". A line without '=' counts as all name, since substr
    // with npos takes the whole line.
    for (size_t i = 0; i < lines.size(); ++i)
        if (Lower(lines[i].substr(0, lines[i].find('='))).starts_with(name))
            return static_cast<int>(i);
    return -1;
}

// Q reads the bytes as UTF-8 and S writes UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Edit boxes that force typed text to upper case keep the caret where it was.
void ForceUpperCase(QLineEdit* edit)
{
    // setText emits textChanged again, so the handler enters itself once; the text is upper case
    // by then and the inner call stops at the comparison. setText also moves the caret to the end,
    // so typing in the middle of a word needs it put back.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int caret = edit->cursorPosition();
            edit->setText(upper);
            edit->setCursorPosition(caret);
        }
    });
}

// The buddy makes the letter after & in the caption a shortcut to that control, so these letters
// must differ across the form.
QLabel* BuddyLabel(const QString& caption, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// Builds the controls by hand, each owned by its Qt parent, and leaves the form in the local state
// with no database shown; LoadFrom fills it before it is run.
TDBEditForm::TDBEditForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("DBEditForm");
    setWindowTitle("Connection Properties");
    setSizeGripEnabled(false);

    // --- server
    ServerG = new QGroupBox(" Server ", this);
    LocalC = new QRadioButton("&Local engine", ServerG);
    LocalC->setObjectName("LocalC");
    RemoteC = new QRadioButton("&Remote server", ServerG);
    RemoteC->setObjectName("RemoteC");
    LocalC->setChecked(true);
    ServerE = new QLineEdit(ServerG);
    ServerE->setObjectName("ServerE");
    ProtocolC = new QComboBox(ServerG);
    ProtocolC->setObjectName("ProtocolC");
    // TCP/IP first: the only protocol a server on this platform listens on.
    ProtocolC->addItems({"TCP/IP", "NetBEUI", "Novell SPX"});
    // Filling an empty combo box selects its first item; -1 leaves it blank, as
    // UpdateServerControls does for a local database.
    ProtocolC->setCurrentIndex(-1);
    ServerE->setPlaceholderText("host or host/port");
    ServerE->setToolTip("The server's host name or address; a port other than 3050 follows a slash: host/port");
    ServerE->setEnabled(false);
    ProtocolC->setEnabled(false);
    cmbAliases = new QComboBox(ServerG);
    cmbAliases->setObjectName("cmbAliases");
    cmbAliases->setEditable(true);
    // By default Enter would add the typed text to the list, which is to hold stored aliases only.
    cmbAliases->setInsertPolicy(QComboBox::NoInsert);
    DBNameE = new QLineEdit(ServerG);
    DBNameE->setObjectName("DBNameE");
    BrowseB = new QPushButton("&Browse", ServerG);
    BrowseB->setObjectName("BrowseB");
    // Not "Dele&te": Alt+T belongs to "&Test".
    DeleteAliasB = new QPushButton("Delete al&ias", ServerG);
    DeleteAliasB->setObjectName("DeleteAliasB");
    DeleteAliasB->setToolTip("Delete the stored alias");

    auto* serverGrid = new QGridLayout(ServerG);
    serverGrid->setContentsMargins(8, 4, 8, 6);
    serverGrid->setHorizontalSpacing(8);
    serverGrid->setVerticalSpacing(3);
    serverGrid->addWidget(LocalC, 0, 0, 1, 2);
    serverGrid->addWidget(RemoteC, 0, 2, 1, 2);
    serverGrid->addWidget(BuddyLabel("&Server", ServerE, ServerG), 1, 0);
    serverGrid->addWidget(ServerE, 1, 1);
    serverGrid->addWidget(BuddyLabel("&Network protocol", ProtocolC, ServerG), 1, 2);
    serverGrid->addWidget(ProtocolC, 1, 3, 1, 2);
    serverGrid->addWidget(BuddyLabel("&Alias Name", cmbAliases, ServerG), 2, 0);
    serverGrid->addWidget(cmbAliases, 2, 1, 1, 3);
    serverGrid->addWidget(DeleteAliasB, 2, 4);
    serverGrid->addWidget(BuddyLabel("&Database", DBNameE, ServerG), 3, 0);
    serverGrid->addWidget(DBNameE, 3, 1, 1, 3);
    serverGrid->addWidget(BrowseB, 3, 4);
    serverGrid->setColumnStretch(1, 1);
    serverGrid->setColumnStretch(3, 1);

    // --- connection parameters
    ParamsG = new QGroupBox(" Connection Parameters ", this);
    UserE = new QLineEdit(ParamsG);
    UserE->setObjectName("UserE");
    ForceUpperCase(UserE);
    PasswordE = new QLineEdit(ParamsG);
    PasswordE->setObjectName("PasswordE");
    PasswordE->setEchoMode(QLineEdit::Password);
    RoleE = new QLineEdit(ParamsG);
    RoleE->setObjectName("RoleE");
    ForceUpperCase(RoleE);
    CharSetC = new QComboBox(ParamsG);
    CharSetC->setObjectName("CharSetC");
    CharSetC->setEditable(true);
    CharSetC->setInsertPolicy(QComboBox::NoInsert);
    for (const char* charSet : CharSets)
        CharSetC->addItem(charSet);
    DialectC = new QComboBox(ParamsG);
    DialectC->setObjectName("DialectC");
    DialectC->addItems({"1", "2", "3"});
    UseLoginC = new QCheckBox("Use lo&gin prompt", ParamsG);
    UseLoginC->setObjectName("UseLoginC");
    ParamsM = new QPlainTextEdit(ParamsG);
    ParamsM->setObjectName("ParamsM");
    ParamsM->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab then leaves the box instead of putting a tab character into a parameter line.
    ParamsM->setTabChangesFocus(true);

    // --- buttons, in a column beside the parameters
    OkB = new QPushButton("&OK", this);
    OkB->setObjectName("OkB");
    OkB->setDefault(true);
    CancelB = new QPushButton("&Cancel", this);
    CancelB->setObjectName("CancelB");
    TestB = new QPushButton("&Test", this);
    TestB->setObjectName("TestB");
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    for (auto* button : {OkB, CancelB, TestB}) {
        button->setFixedSize(75, 25);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);

    auto* paramsGrid = new QGridLayout(ParamsG);
    paramsGrid->setContentsMargins(8, 4, 8, 8);
    paramsGrid->setHorizontalSpacing(8);
    paramsGrid->setVerticalSpacing(3);
    paramsGrid->addWidget(BuddyLabel("&User name", UserE, ParamsG), 0, 0);
    paramsGrid->addWidget(UserE, 0, 1, 1, 2);
    paramsGrid->addWidget(BuddyLabel("&Password", PasswordE, ParamsG), 1, 0);
    paramsGrid->addWidget(PasswordE, 1, 1, 1, 2);
    paramsGrid->addWidget(BuddyLabel("Rol&e", RoleE, ParamsG), 2, 0);
    paramsGrid->addWidget(RoleE, 2, 1, 1, 2);
    paramsGrid->addWidget(BuddyLabel("C&harSet", CharSetC, ParamsG), 3, 0);
    paramsGrid->addWidget(CharSetC, 3, 1, 1, 2);
    paramsGrid->addWidget(BuddyLabel("S&QL Dialect", DialectC, ParamsG), 4, 0);
    paramsGrid->addWidget(DialectC, 4, 1);
    paramsGrid->addWidget(UseLoginC, 4, 2);
    // Spans all five rows beside the other boxes; its column's stretch of 3 against 1 and 1 gives
    // it most of the spare width.
    paramsGrid->addWidget(ParamsM, 0, 3, 5, 1);
    paramsGrid->setColumnStretch(1, 1);
    paramsGrid->setColumnStretch(2, 1);
    paramsGrid->setColumnStretch(3, 3);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(8);
    lower->addWidget(ParamsG, 1);
    lower->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    layout->addWidget(ServerG);
    // Why a stored database string could not be shown; hidden otherwise.
    ErrorL = new QLabel(this);
    ErrorL->setObjectName("ErrorL");
    ErrorL->setWordWrap(true);
    ErrorL->setStyleSheet("color: #b00000");
    ErrorL->setVisible(false);
    layout->addWidget(ErrorL);
    layout->addLayout(lower, 1);

    OpenD = new QFileDialog(this, "Open", QString(),
                            "Firebird Database Files (*.fdb);;Interbase Database Files (*.gdb);;All files (*)");
    OpenD->setObjectName("OpenD");
    OpenD->setFileMode(QFileDialog::ExistingFile);
    OpenD->setDefaultSuffix("fdb");

    // FormCreate
    CharSetC->setCurrentText("None");
    DialectC->setCurrentIndex(0);

    // clicked comes from the user, while setChecked in code does not emit it. Code that switches
    // the two buttons therefore calls UpdateServerControls itself.
    connect(LocalC, &QRadioButton::clicked, this, &TDBEditForm::LocalCClick);
    connect(RemoteC, &QRadioButton::clicked, this, &TDBEditForm::RemoteCClick);
    connect(BrowseB, &QPushButton::clicked, this, &TDBEditForm::BrowseBClick);
    connect(DeleteAliasB, &QPushButton::clicked, this, &TDBEditForm::DeleteAliasBClick);
    // textChanged also fires when code puts a different text into a box, which LoadFrom and
    // LoadAlias build on; setting the same text again emits nothing.
    connect(UserE, &QLineEdit::textChanged, this, &TDBEditForm::UserEChange);
    connect(PasswordE, &QLineEdit::textChanged, this, &TDBEditForm::PasswordEChange);
    connect(RoleE, &QLineEdit::textChanged, this, &TDBEditForm::RoleEChange);
    connect(CharSetC, &QComboBox::currentTextChanged, this, &TDBEditForm::CharSetCChange);
    // Runs at each change of the text, typed or chosen, so a typed name loads as soon as
    // ReadAliasValues finds it.
    connect(cmbAliases, &QComboBox::currentTextChanged, this, &TDBEditForm::LoadAlias);
    connect(ParamsM, &QPlainTextEdit::textChanged, this, &TDBEditForm::ParamsMChange);
    connect(OkB, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelB, &QPushButton::clicked, this, &QDialog::reject);
    connect(TestB, &QPushButton::clicked, this, &TDBEditForm::TestBClick);

    // Row by row, as the controls stand: "Delete alias" beside the alias box
    // comes before the database row's box and "&Browse".
    QWidget* const order[] = {LocalC, RemoteC, ServerE, ProtocolC, cmbAliases, DeleteAliasB, DBNameE, BrowseB,
                              UserE,  PasswordE, RoleE, CharSetC, DialectC, UseLoginC, ParamsM, OkB, CancelB, TestB};
    // setTabOrder links one pair at a time, so the calls run from the front of the chain to its
    // end.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // A fixed dialog frame: the size the design asks for, or larger if the fonts need it.
    setFixedSize(QSize(489, 311).expandedTo(minimumSizeHint()));
}

// Runs when the form is shown, after LoadFrom has set the radio buttons: a local database starts
// in the path box, a remote one in the server box. The text is selected so that typing replaces
// it.
void TDBEditForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The first focus where it shows, a caret in a box: a radio button's focus
    // frame is drawn only once the keyboard has moved it.
    QLineEdit* first = LocalC->isChecked() ? DBNameE : ServerE;
    first->setFocus(Qt::TabFocusReason);
    first->selectAll();
}

TDBEditForm::~TDBEditForm() = default;

// ---------------------------------------------------------------- parameter lines

void TDBEditForm::SetParams(const TStringList& lines)
{
    // The single boxes are not filled here; LoadFrom does that afterwards from params_.
    params_ = lines;
    ShowParams();
}

// A missing line and a line without '=' both give the empty string. Only the first '=' splits, so
// "user_name=A=B" gives "A=B".
std::string TDBEditForm::GetParamValue(const std::string& name) const
{
    const int i = FindLine(params_, name);
    if (i < 0)
        return {};
    const std::string& line = params_[static_cast<size_t>(i)];
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Writes the value into the first matching line, or appends a new one. An empty or blank value
// deletes the line, so clearing a box removes its parameter.
void TDBEditForm::SetParamValue(const std::string& name, const std::string& value)
{
    if (Trim(value).empty()) {
        DeleteParam(name);
        return;
    }
    const int i = FindLine(params_, name);
    if (i >= 0) {
        std::string& line = params_[static_cast<size_t>(i)];
        // The stored spelling of the name stays: "User_Name=OLD" set to NEW becomes
        // "User_Name=NEW". The value goes in untrimmed.
        line = line.substr(0, line.find('=')) + "=" + value;
    } else {
        params_.push_back(name + "=" + value);
    }
    ShowParams();
}

void TDBEditForm::DeleteParam(const std::string& name)
{
    // Removes the first match only; without a match nothing changes and the lines box is not
    // redrawn.
    const int i = FindLine(params_, name);
    if (i >= 0) {
        params_.erase(params_.begin() + i);
        ShowParams();
    }
}

void TDBEditForm::ShowParams()
{
    // The password is seen only, masked, in its own box.
    QStringList shown;
    const int password = FindLine(params_, "password");
    for (size_t i = 0; i < params_.size(); ++i)
        if (static_cast<int>(i) != password)
            shown << Q(params_[i]);
    // setPlainText emits textChanged at once. Without the flag ParamsMChange would take it for
    // typing, rebuild params_ from the box and move the password line to the end.
    showingParams_ = true;
    ParamsM->setPlainText(shown.join('\n'));
    showingParams_ = false;
}

void TDBEditForm::ParamsMChange()
{
    if (showingParams_)
        return;
    // The user edited the lines: they replace every line but the password.
    const int password = FindLine(params_, "password");
    // The box does not show this line, so it is saved before the clear and appended after the
    // typed ones. Lines "password=x", "user_name=A" with the box edited to "user_name=B" become
    // "user_name=B", "password=x".
    const std::string passwordLine = password >= 0 ? params_[static_cast<size_t>(password)] : std::string();
    params_.clear();
    // Blank lines are dropped. The box is not refilled from the result, because setPlainText would
    // throw the caret to the start while the user types.
    for (const QString& line : ParamsM->toPlainText().split('\n'))
        if (!line.trimmed().isEmpty())
            params_.push_back(S(line));
    if (!passwordLine.empty())
        params_.push_back(passwordLine);
}

// These handlers read the box, not the signal's argument, so for user and role the text that
// ForceUpperCase put in is what ends up stored. The names are in lower case, as FindLine needs.
void TDBEditForm::UserEChange() { SetParamValue("user_name", S(UserE->text())); }
void TDBEditForm::PasswordEChange() { SetParamValue("password", S(PasswordE->text())); }
void TDBEditForm::RoleEChange() { SetParamValue("sql_role_name", S(RoleE->text())); }

void TDBEditForm::CharSetCChange()
{
    // No lc_ctype line stands for no character set: "none" in any case removes the line, and so
    // does an empty box, through SetParamValue.
    const std::string text = S(CharSetC->currentText());
    if (Lower(Trim(text)) == "none")
        DeleteParam("lc_ctype");
    else
        SetParamValue("lc_ctype", text);
}

// ---------------------------------------------------------------- server and database string

void TDBEditForm::LocalCClick()
{
    // clicked arrives after the button has changed, so isChecked gives the new state.
    RemoteC->setChecked(!LocalC->isChecked());
    UpdateServerControls();
}

void TDBEditForm::RemoteCClick()
{
    LocalC->setChecked(!RemoteC->isChecked());
    UpdateServerControls();
}

// Brings the controls in line with the radio buttons. The server's text stays while its box is
// disabled; ComposeDatabaseName passes over it for a local database.
void TDBEditForm::UpdateServerControls()
{
    const bool remote = RemoteC->isChecked();
    ServerE->setEnabled(remote);
    ProtocolC->setEnabled(remote);
    BrowseB->setEnabled(LocalC->isChecked());
    // Each call returns a remote protocol to the first entry, TCP/IP, so code that wants another
    // sets it after this call, as ShowDatabaseName does.
    ProtocolC->setCurrentIndex(remote ? 0 : -1);
}

// Splits a database string into the boxes; ComposeDatabaseName is the way back.
void TDBEditForm::ShowDatabaseName(const std::string& name)
{
    auto checkRemote = [this] {
        RemoteC->setChecked(true);
        LocalC->setChecked(false);
        UpdateServerControls();
    };
    // Tested before the colon, because \\srv\C:\db\a.fdb has one too, at 7, and would pass for
    // host:path. Here rest is srv\C:\db\a.fdb, split at 3 into server srv and path C:\db\a.fdb.
    // With no backslash after the server an error is raised, which ShowStoredDatabaseName catches.
    if (name.find("\\\\") != std::string::npos) {
        checkRemote();
        ProtocolC->setCurrentIndex(ProtocolNetBEUI);
        const std::string rest = name.size() > 2 ? name.substr(2) : std::string();
        const auto slash = rest.find('\\');
        if (slash == std::string::npos)
            RaiseClientError(ceUnknownError);
        ServerE->setText(Q(rest.substr(0, slash)));
        DBNameE->setText(Q(rest.substr(slash + 1)));
        return;
    }
    const auto colon = name.find(':');
    // A colon at 1 is taken for a drive letter, so C:\db\a.fdb falls through to the local case,
    // while srv:/data/a.fdb, with its colon at 3, gives server srv and path /data/a.fdb. An '@'
    // beside such a colon means SPX: srv@vol:db/a.fdb gives srv and vol:db/a.fdb.
    if (colon != std::string::npos && colon != 1) {
        checkRemote();
        const auto at = name.find('@');
        if (at != std::string::npos) {
            ProtocolC->setCurrentIndex(ProtocolSPX);
            ServerE->setText(Q(name.substr(0, at)));
            DBNameE->setText(Q(name.substr(at + 1)));
        } else {
            ProtocolC->setCurrentIndex(ProtocolTCP);
            ServerE->setText(Q(name.substr(0, colon)));
            DBNameE->setText(Q(name.substr(colon + 1)));
        }
        return;
    }
    // A local path: whatever an earlier alias or click left checked.
    LocalC->setChecked(true);
    RemoteC->setChecked(false);
    UpdateServerControls();
    ServerE->clear();
    DBNameE->setText(Q(name));
}

// Returns false when the string could not be split; the reason then stands in ErrorL, which a
// later success clears and hides.
bool TDBEditForm::ShowStoredDatabaseName(const std::string& name)
{
    try {
        ShowDatabaseName(name);
    } catch (const std::exception& e) {
        // Shown as stored, so the user can mend it here.
        LocalC->setChecked(true);
        // ShowDatabaseName may have switched to remote before it failed. Back in the local state,
        // ComposeDatabaseName returns the path box unchanged, so the stored string survives an OK
        // without edits.
        RemoteC->setChecked(false);
        UpdateServerControls();
        DBNameE->setText(Q(name));
        // Both texts go in through one arg call, so a marker such as %2 inside the name is not
        // replaced in its turn.
        ErrorL->setText(QString("The stored database \"%1\" cannot be read (%2): enter the server and the path again.")
                            .arg(Q(name), Q(e.what())));
        ErrorL->setVisible(true);
        return false;
    }
    ErrorL->clear();
    ErrorL->setVisible(false);
    return true;
}

void TDBEditForm::DeleteAliasBClick()
{
    const std::string alias = S(cmbAliases->currentText().trimmed());
    // The read only asks whether the alias is stored; for an empty or unknown name nothing
    // happens.
    if (alias.empty() || !ReadAliasValues(alias, {"Database Name"}))
        return;
    DeleteAlias(alias);
    LoadAliasNames();
    // LoadAliasNames keeps the text of the box, so the deleted name is cleared here, with signals
    // blocked so that LoadAlias does not run. Server, path and parameter lines keep their values.
    const QSignalBlocker block(cmbAliases);
    cmbAliases->setEditText(QString());
}

// Joins the boxes in the form ShowDatabaseName splits: server srv and path /data/a.fdb give
// srv:/data/a.fdb for TCP/IP. A local database is the path alone, whatever the server box holds.
std::string TDBEditForm::ComposeDatabaseName() const
{
    const std::string path = S(DBNameE->text());
    if (LocalC->isChecked())
        return path;
    const std::string server = S(ServerE->text());
    switch (ProtocolC->currentIndex()) {
    case ProtocolNetBEUI: return "\\\\" + server + "\\" + path;
    case ProtocolSPX: return server + "@" + path;
    case ProtocolTCP: return server + ":" + path;
    default: return path;
    }
}

// The items are 1, 2 and 3 in that order, so index 2 is dialect 3.
int TDBEditForm::SelectedDialect() const { return DialectC->currentIndex() + 1; }

// ---------------------------------------------------------------- aliases

void TDBEditForm::LoadAliasNames()
{
    // Clearing and filling the box change its text; unblocked, that would run LoadAlias and could
    // overwrite the form.
    const QSignalBlocker block(cmbAliases);
    const QString text = cmbAliases->currentText();
    cmbAliases->clear();
    for (const auto& alias : ListAliases())
        cmbAliases->addItem(Q(alias));
    // Filling the empty box selected the first alias; the selection is dropped and the text from
    // before the refill put back.
    cmbAliases->setCurrentIndex(-1);
    cmbAliases->setEditText(text);
}

void TDBEditForm::LoadAlias(const QString& alias)
{
    const auto values = ReadAliasValues(S(alias), {"Database Name", "user_name", "lc_ctype", "sql_role_name"});
    // No stored alias of that name, as while one is still being typed: the form stays as it is.
    if (!values)
        return;
    params_.clear();
    ShowParams();
    const auto& v = *values;
    // The clear took the password line too, and the alias is not asked for a password, so the line
    // is written back from its box.
    const std::string password = S(PasswordE->text());
    if (v[0].present)
        ShowStoredDatabaseName(v[0].value.text);
    SetParamValue("password", password);
    if (v[1].present) {
        // Written directly as well as through the box: a box that already holds this text emits
        // nothing, and the line was cleared above. When the box does change, its handler stores
        // the upper-case form.
        SetParamValue("user_name", v[1].value.text);
        UserE->setText(Q(v[1].value.text));
    }
    SetParamValue("password", password);
    if (v[2].present) {
        SetParamValue("lc_ctype", v[2].value.text);
        CharSetC->setCurrentText(Q(v[2].value.text));
    }
    SetParamValue("password", password);
    if (v[3].present) {
        SetParamValue("sql_role_name", v[3].value.text);
        RoleE->setText(Q(v[3].value.text));
    }
    SetParamValue("password", password);
}

// ---------------------------------------------------------------- running

void TDBEditForm::LoadFrom(TKDXDatabase& database)
{
    // The alias belongs to TpKDXDatabase; for a plain database the cast gives null and the alias
    // box is disabled.
    auto* extended = dynamic_cast<TpKDXDatabase*>(&database);
    cmbAliases->setEnabled(extended != nullptr);
    if (extended) {
        // Unblocked, LoadAlias would bring in the values stored under the name, while the form is
        // to show the database's own.
        const QSignalBlocker block(cmbAliases);
        cmbAliases->setEditText(Q(extended->AliasName()));
    }
    UpdateServerControls();
    ShowStoredDatabaseName(database.DBName());
    // A dialect outside 1 to 3 moves to the nearest one: 0 becomes 1 and selects index 0, 5
    // becomes 3 and selects index 2.
    DialectC->setCurrentIndex(std::clamp(database.SQLDialect(), 1, 3) - 1);
    // Comes before the boxes below are filled, since they are read from params_.
    SetParams(database.DBParams().Lines());
    UseLoginC->setChecked(database.UseLoginPrompt);
    // Filling the boxes runs their change handlers, which write the values back.
    UserE->setText(Q(GetParamValue("user_name")));
    PasswordE->setText(Q(GetParamValue("password")));
    // The shorter name also finds the sql_role_name line that RoleEChange writes, because FindLine
    // matches prefixes.
    RoleE->setText(Q(GetParamValue("sql_role")));
    const std::string charSet = GetParamValue("lc_ctype");
    if (!charSet.empty()) {
        // MatchFixedString ignores case, so win1251 finds WIN1251.
        const int item = CharSetC->findText(Q(charSet), Qt::MatchFixedString);
        if (item >= 0) {
            CharSetC->setCurrentIndex(item);
        } else {
            // A set the list does not offer stays in the lines as it is.
            const QSignalBlocker block(CharSetC);
            // Dropping the selection empties the text; unblocked, CharSetCChange would then delete
            // the lc_ctype line.
            CharSetC->setCurrentIndex(-1);
        }
    }
}

void TDBEditForm::ApplyTo(TKDXDatabase& database)
{
    // An open connection is closed first, so the new values are set while detached. It is not
    // opened again here.
    if (database.Connected())
        database.SetConnected(false);
    database.SetDBName(ComposeDatabaseName());
    // params_ includes the password line, though the lines box does not show it.
    database.DBParams().Assign(params_);
    database.UseLoginPrompt = UseLoginC->isChecked();
    database.SetSQLDialect(SelectedDialect());
    if (auto* extended = dynamic_cast<TpKDXDatabase*>(&database)) {
        // The database stores the alias once it has attached with these values,
        // so a string that fails to attach never replaces a working one.
        extended->SetAliasName(S(cmbAliases->currentText()));
    }
}

void TDBEditForm::BrowseBClick()
{
    if (OpenD->exec() == QDialog::Accepted && !OpenD->selectedFiles().isEmpty())
        DBNameE->setText(OpenD->selectedFiles().first());
}

void TDBEditForm::TestBClick()
{
    // Stays disabled while the attempt runs and the success message is up, so a second test cannot
    // be started on top of it.
    TestB->setEnabled(false);
    try {
        // A separate object, so the edited database keeps its connection and settings. It ends
        // with the try block, on failure before the error is shown.
        TKDXDatabase test;
        test.SetDBName(ComposeDatabaseName());
        test.DBParams().Assign(params_);
        test.UseLoginPrompt = UseLoginC->isChecked();
        test.SetSQLDialect(SelectedDialect());
        test.SetConnected(true);
        ShowMessage("Successful Connection");
    } catch (...) {
        TestB->setEnabled(true);
        // The error is dealt with here, as Qt does not support exceptions that leave a slot.
        HandleApplicationException(std::current_exception());
        return;
    }
    TestB->setEnabled(true);
}

// Returns true once the values have been written to the database. After Cancel it returns false
// and the database is untouched.
bool ShowConnectionDialog(TKDXDatabase& database, QWidget* parent)
{
    TDBEditForm form(parent);
    form.LoadAliasNames();
    form.LoadFrom(database);
    // Over the window that asks for it, on the screen; without one, the screen's middle.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    QRect place = form.frameGeometry();
    place.moveCenter(parent ? parent->window()->frameGeometry().center() : room.center());
    if (!room.isEmpty()) {
        // Right and bottom come first so that left and top win when the form is larger than the
        // screen. With 400 pixels from 0 and a form 489 wide, moveRight(399) puts the left edge at
        // -89 and moveLeft then brings it to 0, which keeps the upper left corner in sight.
        place.moveRight(std::min(place.right(), room.right()));
        place.moveBottom(std::min(place.bottom(), room.bottom()));
        place.moveLeft(std::max(place.left(), room.left()));
        place.moveTop(std::max(place.top(), room.top()));
    }
    form.move(place.topLeft());
    if (form.exec() != QDialog::Accepted)
        return false;
    form.ApplyTo(database);
    return true;
}

} // namespace qv
