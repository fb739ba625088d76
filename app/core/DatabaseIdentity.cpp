#include "app/core/DatabaseIdentity.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/pKDXDatabase.h"

#include <QDate>
#include <QString>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

// The answer to one database information item: its bytes after the item and
// its length, empty when the server does not know the item.
std::string InfoItem(TKDXDatabase& db, char item)
{
    char buffer[1024] = {};
    db.Call(ClientEntryTable.isc_database_info(CurrentStatusVector(), db.HandleAddress(), 1, &item,
                                               sizeof buffer, buffer));
    if (buffer[0] != item)
        return {};
    const int length = ClientEntryTable.isc_vax_integer(buffer + 1, 2);
    if (length <= 0 || length > static_cast<int>(sizeof buffer) - 3)
        return {};
    return std::string(buffer + 3, static_cast<size_t>(length));
}

// isc_info_db_id: a count, then that many strings, each after its length byte:
// the file, the server's machine, and (through the network) the names of the
// machines it passed.
std::vector<std::string> Strings(const std::string& answer)
{
    std::vector<std::string> strings;
    if (answer.empty())
        return strings;
    const size_t count = static_cast<unsigned char>(answer[0]);
    size_t at = 1;
    while (strings.size() < count && at < answer.size()) {
        const size_t length = static_cast<unsigned char>(answer[at++]);
        strings.push_back(answer.substr(at, length));
        at += length;
    }
    return strings;
}

// An engine timestamp: days since 17 November 1858 (Julian day 2400001), then
// 1/10000 seconds of the day.
std::string TimestampText(const std::string& answer)
{
    if (answer.size() < 8)
        return {};
    const int date = ClientEntryTable.isc_vax_integer(answer.data(), 4);
    const unsigned time = static_cast<unsigned>(ClientEntryTable.isc_vax_integer(answer.data() + 4, 4));
    const QDate day = QDate::fromJulianDay(2400001 + static_cast<qint64>(date));
    const unsigned seconds = time / 10000;
    return day.toString("yyyy-MM-dd").toStdString() +
           QString(" %1:%2:%3.%4")
               .arg(seconds / 3600, 2, 10, QChar('0'))
               .arg(seconds / 60 % 60, 2, 10, QChar('0'))
               .arg(seconds % 60, 2, 10, QChar('0'))
               .arg(time % 10000, 4, 10, QChar('0'))
               .toStdString();
}

} // namespace

std::string TDatabaseIdentity::Key() const
{
    return Site + ":" + Path + (Created.empty() ? std::string() : " created " + Created);
}

TDatabaseIdentity TDatabaseIdentity::Of(TpKDXDatabase& database)
{
    TDatabaseIdentity identity;
    const std::vector<std::string> names = Strings(InfoItem(database, isc_info_db_id));
    identity.Path = names.size() > 0 ? names[0] : database.DBName();
    identity.Site = names.size() > 1 ? names[1] : std::string();
    identity.Created = TimestampText(InfoItem(database, isc_info_creation_date));

    auto former = [&](const std::string& key) {
        if (!key.empty() && std::find(identity.FormerKeys.begin(), identity.FormerKeys.end(), key) ==
                                identity.FormerKeys.end())
            identity.FormerKeys.push_back(key);
    };
    former(database.AliasName());
    former(database.DBName());
    for (const auto& alias : ListAliases()) {
        const auto values = ReadAliasValues(alias, {"Database Name"});
        if (values && (*values)[0].present && (*values)[0].value.text == database.DBName())
            former(alias);
    }
    return identity;
}

} // namespace qv
