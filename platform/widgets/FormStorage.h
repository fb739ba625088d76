#pragma once
// Saves a window's placement (position, size, normal or maximized) and named
// values in an INI file, and restores them.

#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class QWidget;

namespace qv {

class TFormStorage {
public:
    // Values are kept in the INI section named after the window's object name.
    explicit TFormStorage(QWidget& form);

    // The executable's file name with the extension ".INI", in the user's
    // settings folder.
    static QString ExecutableIniFileName();
    QString IniFileName = ExecutableIniFileName();

    using TGetter = std::function<QVariant()>;
    using TSetter = std::function<void(const QVariant&)>;
    // A named value saved with the placement, such as "DBGrid2.Height".
    void AddStoredValue(const QString& name, TGetter get, TSetter set);

    void Save() const;
    // Leaves the window as it is when nothing was stored.
    void Restore();

private:
    struct TStoredValue {
        QString name;
        TGetter get;
        TSetter set;
    };
    QWidget& form_;
    std::vector<TStoredValue> values_;
};

} // namespace qv
