#pragma once
// ibquenvale-cli's --json output: the facts a command reports as text (names,
// dependants, the verdict, error lines, notes, a dry run's statements), gathered
// while it runs and written at the end as one JSON document on standard output.
//
//   {"command": "alter", "database": "...", "view": "...", "exitStatus": 1,
//    "succeeded": false, "message": "Can't alter view ...",
//    "errors": ["[Error]: ..."], "notes": [...]}
//
// Texts arrive in the connection's character set and are written as UTF-8.

#include "app/core/DryRun.h"
#include "app/core/ViewCatalogue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {

class TCliJson {
public:
    // The connection's bytes as text; until set, texts are taken as UTF-8.
    std::function<QString(const std::string&)> Shown;

    void Command(const std::string& command, const std::string& database);
    void View(const std::string& view);
    void Views(const std::vector<std::string>& names);
    void Dependants(const std::vector<TViewDependant>& dependants);
    void Definition(const std::string& text);
    // The verdict of check or alter: the message and the error lines before it
    // (the notes go through Note, as the text prints them apart).
    void Verdict(const TOutcome& outcome);
    // A dry run: its verdict, error lines, the statements it sent and their script.
    void DryRun(const TDryRun::TTrialOutcome& result);
    // Several views in one alteration: the views of the file, and the order they were defined in.
    void Views(const std::string& key, const std::vector<std::string>& names);
    // What goes to standard error besides the verdict: other attachments, history.
    void Note(const std::string& text);
    // A failure that ended the command before a verdict (usage, connection, reading).
    void Error(const std::string& message);
    // A key of a command's own (diff, compare, graph), its texts already converted.
    void Insert(const QString& key, const QJsonValue& value);

    // The document, with the exit status the command ends with.
    QByteArray Document(int exitStatus) const;
    void Write(std::ostream& out, int exitStatus) const;

private:
    QString Text(const std::string& bytes) const;
    QJsonArray Texts(const std::vector<std::string>& lines) const;

    QJsonObject document_;
    QJsonArray notes_;
};

} // namespace qv
