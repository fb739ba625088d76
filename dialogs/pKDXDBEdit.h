#pragma once
// The connection properties dialog: edits one database object's connection
// settings (server, protocol, path, alias, credentials, role, character set,
// dialect, login prompt, parameter lines) and tries them on a temporary object.

#include "client/ParamBlock.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qv {

class TKDXDatabase;

class TDBEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TDBEditForm(QWidget* parent = nullptr);
    ~TDBEditForm() override;

    QGroupBox* ServerG;
    QRadioButton* LocalC;
    QRadioButton* RemoteC;
    QLineEdit* ServerE;
    QComboBox* ProtocolC;
    QComboBox* cmbAliases;
    QLineEdit* DBNameE;
    QPushButton* BrowseB;
    QPushButton* DeleteAliasB;
    QLabel* ErrorL;
    QGroupBox* ParamsG;
    QLineEdit* UserE;
    QLineEdit* PasswordE;
    QLineEdit* RoleE;
    QComboBox* CharSetC;
    QComboBox* DialectC;
    QCheckBox* UseLoginC;
    QPlainTextEdit* ParamsM;
    QPushButton* OkB;
    QPushButton* CancelB;
    QPushButton* TestB;
    QFileDialog* OpenD;

    // The parameter lines, the password line included.
    const TStringList& Params() const { return params_; }
    void SetParams(const TStringList& lines);
    std::string GetParamValue(const std::string& name) const;
    void SetParamValue(const std::string& name, const std::string& value);
    void DeleteParam(const std::string& name);

    void LoadAliasNames();
    void LoadAlias(const QString& alias);
    void UpdateServerControls();
    // The protocol list's order.
    enum { ProtocolTCP = 0, ProtocolNetBEUI = 1, ProtocolSPX = 2 };
    // Raises client error 0 for a NetBEUI string without a path.
    void ShowDatabaseName(const std::string& databaseName);
    // The same for a stored string: one that cannot be read is shown as it is,
    // with the error above the parameters, and false is returned.
    bool ShowStoredDatabaseName(const std::string& databaseName);
    std::string ComposeDatabaseName() const;
    int SelectedDialect() const;

    // Fills the dialog from a database object (steps before showing it).
    void LoadFrom(TKDXDatabase& database);
    // Writes the settings into the database object (the OK step).
    void ApplyTo(TKDXDatabase& database);

    void LocalCClick();
    void RemoteCClick();
    void BrowseBClick();
    // Removes the alias named in the alias box from the store.
    void DeleteAliasBClick();
    void TestBClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UserEChange();
    void PasswordEChange();
    void RoleEChange();
    void CharSetCChange();
    void ParamsMChange();
    void ShowParams();

    TStringList params_;
    bool showingParams_ = false;
};

// Runs the dialog on a database object; true when the user confirmed with OK.
bool ShowConnectionDialog(TKDXDatabase& database, QWidget* parent = nullptr);

} // namespace qv
