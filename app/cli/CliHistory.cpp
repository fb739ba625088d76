/*
 * Lists and shows the recorded alterations of the connected database and hands them over for a
 * revert. List and Entry begin with Open, which sets key_ and holds back what settling reported in
 * notes_; after that either Notes prints it or Failed drops it in favour of the failure. Show and
 * Entries both fetch their entry through Entry, so they check numbers and databases alike. Results
 * go to standard output and diagnostics to standard error, while json_ receives the same facts for
 * the document.
 */
#include "app/cli/CliHistory.h"

#include "platform/CharsetText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <iostream>

namespace qv {

namespace {

// An entry's bytes as text, in the character set it was read in.
QString Shown(const THistoryEntry& entry, const std::string& bytes) { return FromConnectionText(bytes, entry.charset); }

// For display: a character the terminal's encoding lacks may be lost here, so the document is
// given the QString and not this result.
std::string Terminal(const QString& text) { return text.toLocal8Bit().toStdString(); }

QString FirstLine(const QString& text)
{
    const QString trimmed = text.trimmed();
    // In a text without a line break indexOf gives -1, and left(-1) returns the whole text. The
    // second trim takes off the carriage return of a CRLF line end: "\r\nSELECT A\r\nFROM B" gives
    // "SELECT A".
    return trimmed.left(trimmed.indexOf('\n')).trimmed();
}

// " [with BIG_ORDERS]": the other views of the entry's alteration, "" when alone.
QString WithText(const THistoryEntry& entry, const std::vector<std::string>& groupedWith)
{
    if (groupedWith.empty())
        return {};
    QStringList names;
    for (const auto& name : groupedWith)
        names << Shown(entry, name);
    return " [with " + names.join(", ") + "]";
}

QJsonObject EntryJson(const THistoryEntry& entry, const std::vector<std::string>& groupedWith)
{
    QJsonArray privileges, with;
    for (const auto& grant : entry.privileges)
        privileges.append(Shown(entry, grant));
    for (const auto& view : groupedWith)
        with.append(Shown(entry, view));
    const THistoryWriter& writer = entry.writer;
    // The key is an alias or a path, so it is read in the system's encoding and not in the entry's
    // character set. Both times are given: "time" as it is stored, "localTime" derived from it for
    // reading.
    return QJsonObject{
        {"id", static_cast<qint64>(entry.id)},
        {"time", QString::fromStdString(entry.time)},
        {"localTime", QString::fromStdString(TViewHistory::LocalTime(entry.time))},
        {"view", Shown(entry, entry.viewName)},
        {"user", Shown(entry, entry.user)},
        {"databaseKey", QString::fromLocal8Bit(entry.databaseKey.c_str())},
        {"charset", QString::fromStdString(entry.charset)},
        {"oldDefinition", Shown(entry, entry.oldDDL)},
        {"newDefinition", Shown(entry, entry.newDDL)},
        {"description", Shown(entry, entry.description)},
        {"privileges", privileges},
        {"group", static_cast<qint64>(entry.group)},
        {"with", with},
        {"pending", entry.pending},
        {"writer", QJsonObject{{"processId", static_cast<qint64>(writer.processId)},
                               {"processStart", QString::fromStdString(writer.processStart)},
                               {"host", QString::fromStdString(writer.host)},
                               {"attachment", static_cast<qint64>(writer.attachment)}}},
    };
}

} // namespace

TCliHistory::TCliHistory(TViewCatalogue& catalogue, TRecordedAlteration& recorded, TViewHistory& history,
                         TCliJson& json)
    : catalogue_(catalogue), recorded_(recorded), history_(history), json_(json)
{
}

// Clears what it has written, so that a further call prints nothing twice. The document gets the
// raw bytes, because TCliJson::Note does its own conversion.
void TCliHistory::Notes()
{
    if (notes_.empty())
        return;
    std::cerr << Terminal(FromConnectionText(notes_, catalogue_.ConnectionCharSet())) << "\n";
    json_.Note(notes_);
    notes_.clear();
}

// Returns false so that a function with a bool result can end with "return Failed(...)"; List
// ignores the result and gives its own status.
bool TCliHistory::Failed(const std::string& message)
{
    // A file that cannot be used at all says so once, here: the notes of the steps before are the same news.
    notes_.clear();
    std::cerr << message << "\n";
    json_.Error(message);
    return false;
}

void TCliHistory::Open()
{
    // The key adopts what was filed under the alias or path; settling then leaves
    // the entries of alterations still running alone.
    key_ = recorded_.DatabaseKey();
    // Kept and not printed yet: whether these notes are worth showing depends on whether the read
    // that follows succeeds.
    notes_ = recorded_.SettlePending().Message;
}

// A group number of 0 means that the entry was altered alone. The entry itself is left out by its
// id, not by its view name.
std::vector<std::string> TCliHistory::GroupedWith(const THistoryEntry& entry)
{
    std::vector<std::string> views;
    if (entry.group)
        for (const auto& member : history_.Group(entry.group).Value)
            if (member.id != entry.id)
                views.push_back(member.viewName);
    return views;
}

// The status is 1 when the history cannot be read; a history without a matching entry is still a
// success, with 0.
int TCliHistory::List(const QString& view)
{
    Open();
    const auto listed = history_.List(key_, "");
    if (!listed) {
        Failed(listed.Message);
        return 1;
    }
    Notes();
    // A view that is no longer there is matched in any letter case: its stored name is not known.
    std::vector<THistoryEntry> entries;
    for (const auto& entry : listed.Value) {
        // Compared as decoded text, since entries may have been stored in different character sets
        // and their bytes need not match.
        const QString name = Shown(entry, entry.viewName);
        if (view.isEmpty() || name == view)
            entries.push_back(entry);
    }
    // An exact match rules the looser one out. With entries of ORDERS and "Orders", asking for
    // ORDERS lists the first alone, while asking for orders finds no exact name and lists both.
    if (entries.empty() && !view.isEmpty())
        for (const auto& entry : listed.Value)
            if (Shown(entry, entry.viewName).compare(view, Qt::CaseInsensitive) == 0)
                entries.push_back(entry);

    struct TLine {
        QString id, time, view, user, text;
    };
    std::vector<TLine> lines;
    QJsonArray array;
    // The lines are collected before any is printed, because the widths are known after the last
    // entry. With names of 6 and 10 characters the shorter is padded by 4; leftJustified cuts
    // nothing off.
    qsizetype viewWidth = 0, userWidth = 0;
    for (const auto& entry : entries) {
        const std::vector<std::string> with = GroupedWith(entry);
        // The list leaves the privileges out; the document has every field.
        const auto full = history_.Read(entry.id);
        // When the single read fails, the listed entry stands in, so the alteration still appears
        // in the document, though without its privileges.
        array.append(EntryJson(full ? full.Value : entry, with));
        TLine line{QString::number(entry.id), QString::fromStdString(TViewHistory::LocalTime(entry.time)),
                   Shown(entry, entry.viewName), Shown(entry, entry.user),
                   FirstLine(Shown(entry, entry.oldDDL)) + WithText(entry, with)};
        viewWidth = std::max(viewWidth, line.view.size());
        userWidth = std::max(userWidth, line.user.size());
        lines.push_back(std::move(line));
    }
    json_.Insert("entries", array);
    if (!view.isEmpty())
        json_.Insert("view", view);
    for (const TLine& line : lines)
        std::cout << Terminal(line.id + "  " + line.time + "  " + line.view.leftJustified(viewWidth) + "  " +
                              line.user.leftJustified(userWidth) + "  " + line.text)
                  << "\n";
    // Goes to standard error, so a script reading standard output sees an empty list and not a
    // sentence.
    if (lines.empty())
        std::cerr << "The change history " << history_.FilePath() << " holds no alteration of "
                  << (view.isEmpty() ? std::string("this database") : "view " + Terminal(view)) << "\n";
    return 0;
}

// The status has a meaning when the result is false: 2 for a text that is not a number, 1 for an
// entry that cannot be read or belongs to another database. After success it still holds 1, which
// the callers must not take for a failure.
bool TCliHistory::Entry(const std::string& number, THistoryEntry& entry, int& status)
{
    status = 2;
    // At most 18 digits keep the number below 10^18, which fits a 64-bit integer, so stoll cannot
    // throw. Signs and blanks are refused too. This comes before Open, so a mistyped number
    // settles nothing in the history.
    if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) {
        const std::string problem = "Not the number of an alteration: " + number;
        std::cerr << problem << "\nTry ibquenvale-cli --help\n";
        json_.Error(problem);
        return false;
    }
    Open();
    status = 1;
    const auto read = history_.Read(std::stoll(number));
    std::string problem = read.Message;
    // Numbers count through the history file, which may hold several databases; without this test
    // a revert could take a text from another database.
    if (read && read.Value.databaseKey != key_)
        problem = "Alteration " + number + " of the change history " + history_.FilePath() +
                  " is not of this database";
    if (!problem.empty())
        return Failed(problem);
    Notes();
    entry = read.Value;
    return true;
}

bool TCliHistory::Entries(const std::string& number, std::vector<THistoryEntry>& entries, int& status)
{
    THistoryEntry entry;
    if (!Entry(number, entry, status))
        return false;
    // The answer for an entry without a group; for a grouped one it is replaced below by the whole
    // group, the asked entry included.
    entries = {entry};
    // A pending entry stays alone: the revert refuses it.
    if (!entry.group || entry.pending)
        return true;
    const auto group = history_.Group(entry.group);
    if (!group) {
        status = 1;
        return Failed(group.Message);
    }
    entries = group.Value;
    return true;
}

int TCliHistory::Show(const std::string& number)
{
    THistoryEntry entry;
    int status = 0;
    if (!Entry(number, entry, status))
        return status;
    const std::vector<std::string> with = GroupedWith(entry);
    json_.Insert("entry", EntryJson(entry, with));
    QString heading = "Alteration " + QString::number(entry.id) + " of view " + Shown(entry, entry.viewName) + ", " +
                      QString::fromStdString(TViewHistory::LocalTime(entry.time)) + ", by " + Shown(entry, entry.user) +
                      WithText(entry, with);
    if (entry.pending)
        heading += " (pending: its alteration has not finished)";
    std::cout << Terminal(heading) << "\n";
    auto section = [&](const char* title, const QString& text) {
        // The line ends are changed for the terminal alone; the document keeps them as they were
        // stored.
        std::cout << title << "\n" << Terminal(QString(text).replace("\r\n", "\n")) << "\n";
    };
    section("The old definition:", Shown(entry, entry.oldDDL));
    // An empty new text is named as not recorded here, while the document gives it as an empty
    // string. An empty description or privilege list has no section at all, but its key is still
    // in the document.
    section("The new definition:", entry.newDDL.empty() ? QString("(not recorded)") : Shown(entry, entry.newDDL));
    if (!entry.description.empty())
        section("The old description:", Shown(entry, entry.description));
    if (!entry.privileges.empty()) {
        QStringList grants;
        for (const auto& grant : entry.privileges)
            grants << Shown(entry, grant);
        section("The old privileges:", grants.join('\n'));
    }
    return 0;
}

} // namespace qv
