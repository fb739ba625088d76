/*
 * Collects a command's facts under their keys while it runs and turns them into one JSON document
 * at the end. Setting a key again replaces its value, whereas notes add up in notes_ and join the
 * document when it is built. Texts in the connection's character set pass through Text, which
 * looks at Shown on each call, so Shown has to be set before the first of them arrives.
 */
#include "app/cli/CliJson.h"

#include <QJsonDocument>

namespace qv {

QString TCliJson::Text(const std::string& bytes) const
{
    return Shown ? Shown(bytes) : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QJsonArray TCliJson::Texts(const std::vector<std::string>& lines) const
{
    QJsonArray array;
    for (const auto& line : lines)
        array.append(Text(line));
    return array;
}

// Both are read in the system's encoding, not through Shown, so they can be set before there is a
// connection.
void TCliJson::Command(const std::string& command, const std::string& database)
{
    document_["command"] = QString::fromLocal8Bit(command.c_str());
    document_["database"] = QString::fromLocal8Bit(database.c_str());
}

void TCliJson::View(const std::string& view) { document_["view"] = Text(view); }

void TCliJson::Views(const std::vector<std::string>& names) { document_["views"] = Texts(names); }

void TCliJson::Dependants(const std::vector<TViewDependant>& dependants)
{
    QJsonArray array;
    for (const auto& dependant : dependants)
        array.append(QJsonObject{{"type", Text(dependant.Type)},
                                 {"name", Text(dependant.Name)},
                                 {"fields", Texts(dependant.Fields)}});
    document_["dependants"] = array;
}

void TCliJson::Definition(const std::string& text) { document_["definition"] = Text(text); }

void TCliJson::Verdict(const TOutcome& outcome)
{
    document_["succeeded"] = outcome.Succeeded;
    document_["message"] = Text(outcome.Message);
    // As the text: error lines only under a failure.
    document_["errors"] = outcome.Succeeded ? QJsonArray() : Texts(outcome.ErrorLines);
}

void TCliJson::DryRun(const TDryRun::TTrialOutcome& result)
{
    document_["dryRun"] = true;
    // A trial that did not run has no verdict: the document then holds "dryRun" and "error", and a
    // reader must not expect "succeeded".
    if (!result.Ran) {
        Error(result.Message);
        return;
    }
    Verdict(result);
    // Commits and rollbacks are left out of this list: the steps CREATE, commit, DROP, commit give
    // two statements. Their places can be seen in the script.
    std::vector<std::string> statements;
    for (const auto& step : result.Steps)
        if (step.kind == TDryRun::TStep::TKind::Statement)
            statements.push_back(step.text);
    document_["statements"] = Texts(statements);
    document_["script"] = Text(result.Script);
    if (!result.Order.empty())
        document_["order"] = Texts(result.Order);
}

void TCliJson::Views(const std::string& key, const std::vector<std::string>& names)
{
    document_[QString::fromStdString(key)] = Texts(names);
}

void TCliJson::Note(const std::string& text) { notes_.append(Text(text)); }

void TCliJson::Error(const std::string& message) { document_["error"] = Text(message); }

void TCliJson::Insert(const QString& key, const QJsonValue& value) { document_[key] = value; }

QByteArray TCliJson::Document(int exitStatus) const
{
    // Works on a copy, so building the document leaves the gathered facts unchanged and can be
    // repeated with another status.
    QJsonObject document = document_;
    document["exitStatus"] = exitStatus;
    if (!notes_.isEmpty())
        document["notes"] = notes_;
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void TCliJson::Write(std::ostream& out, int exitStatus) const
{
    const QByteArray bytes = Document(exitStatus);
    out.write(bytes.constData(), bytes.size());
    out.flush();
}

} // namespace qv
