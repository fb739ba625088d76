#pragma once
// The "Data" page: the selected view's rows in a grid with a record navigator,
// and the record count the server gave for them.

#include <QWidget>

#include <string>

class QLabel;

namespace qv {

class TDataSource;
class TDBGrid;
class TDBNavigator;

class TDataPage : public QWidget {
    Q_OBJECT
public:
    // The grid and the navigator work on `rows`.
    explicit TDataPage(TDataSource* rows, QWidget* parent = nullptr);
    // The grid and the navigator let go of their data source (before it goes).
    void Unbind();
    void SetCharSet(const std::string& charSet);
    void ShowCount(long long count);

private:
    TDBNavigator* DBNavigator1;
    QLabel* lbCount;
    TDBGrid* DBGrid6;
};

} // namespace qv
