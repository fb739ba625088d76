/*
 * Keeps a small text file of character set and database pairs, and looks a database up or moves it
 * to the front. Lines parses the file afresh for both Of and Remember, so the object holds only
 * the path, and an unreadable file counts as an empty list.
 */
#include "app/cli/RememberedCharsets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <vector>

namespace qv {

namespace {

constexpr size_t Kept = 64;

// "CHARSET<tab>DATABASE" lines, newest first.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& file)
{
    std::vector<std::pair<std::string, std::string>> lines;
    QFile in(QString::fromStdString(file));
    if (file.empty() || !in.open(QIODevice::ReadOnly))
        return lines;
    while (!in.atEnd() && lines.size() < Kept) {
        const std::string line = in.readLine().toStdString();
        const auto tab = line.find('\t');
        // A line cut short has no final newline and is skipped rather than read as a shorter
        // database name.
        if (tab == std::string::npos || line.back() != '\n')
            continue;
        // For "UTF8<tab>/a.fdb<newline>" the tab is at 4 and the size 12, so the name is the 6
        // characters from 5 on.
        lines.emplace_back(line.substr(0, tab), line.substr(tab + 1, line.size() - tab - 2));
    }
    return lines;
}

} // namespace

TRememberedCharsets::TRememberedCharsets(std::string file) : file_(std::move(file)) {}

std::string TRememberedCharsets::Location()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? std::string() : (cache + "/ibquenvale/cli-charsets").toStdString();
}

std::string TRememberedCharsets::Of(const std::string& database) const
{
    for (const auto& [charset, name] : Lines(file_))
        if (name == database)
            return charset;
    return {};
}

void TRememberedCharsets::Remember(const std::string& database, const std::string& charset) const
{
    // A newline would split the record, and a tab in the set would move the split; a tab in the
    // database name does no harm, since the first tab counts.
    if (file_.empty() || database.find('\n') != std::string::npos ||
        charset.find_first_of("\t\n") != std::string::npos)
        return;
    auto lines = Lines(file_);
    // The usual repeated run ends here without writing.
    if (!lines.empty() && lines.front() == std::make_pair(charset, database))
        return;
    // The older entry goes first, so a database has one line and Of cannot meet an outdated set.
    std::erase_if(lines, [&](const auto& line) { return line.second == database; });
    lines.insert(lines.begin(), {charset, database});
    if (lines.size() > Kept)
        lines.resize(Kept);
    const QString path = QString::fromStdString(file_);
    QDir().mkpath(QFileInfo(path).path());
    // Written whole and put in place at once: a run reading it meanwhile sees the
    // old list or the new one.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    for (const auto& [set, name] : lines)
        out.write(QByteArray::fromStdString(set + "\t" + name + "\n"));
    out.commit();
}

} // namespace qv
