/*
 * Carries out the diff, compare and graph commands. TakeInsightOptions first takes the options out
 * of the argument list, so that RunInsightCommand finds the command, the view and the file at
 * fixed places. Each command prints its result as text, inserts the same facts into the JSON
 * document and returns the exit status. Failures inside a command are raised as exceptions, which
 * RunInsightCommand turns into a message and status 2. Names and values stay in the connection's
 * character set until TOutput converts them.
 */
#include "app/cli/InsightCommands.h"

#include "app/core/DependencyGraph.h"
#include "app/core/ResultComparison.h"
#include "app/core/TextDiff.h"
#include "app/core/ViewText.h"
#include "platform/CharsetText.h"
#include "platform/Exceptions.h"
#include "sql/StdFuncs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qv {

namespace {

// The texts these commands print, from the connection's character set or from
// UTF-8 (the file's), in the terminal's encoding.
class TOutput {
public:
    explicit TOutput(const TViewCatalogue& catalogue) : charset_(catalogue.ConnectionCharSet()) {}
    QString Text(const std::string& connection) const { return FromConnectionText(connection, charset_); }
    QJsonArray Texts(const std::vector<std::string>& lines) const
    {
        QJsonArray array;
        for (const auto& line : lines)
            array.append(Text(line));
        return array;
    }
    // For text that is already decoded. The other overload decodes from the connection's character
    // set first, so UTF-8 bytes, such as a diff's, must be made a QString before they come here.
    static std::string Terminal(const QString& text) { return text.toLocal8Bit().toStdString(); }
    std::string Terminal(const std::string& connection) const { return Terminal(Text(connection)); }

private:
    std::string charset_;
};

// FILE ("-" for standard input) as UTF-8 text; raises with the place of a NUL
// byte or of bytes that are not UTF-8.
QString ReadUtf8(const std::string& file)
{
    // An empty input gives an empty text: inserting nothing sets the fail bit of this stream,
    // which has no effect on str().
    std::ostringstream bytes;
    if (file == "-") {
        bytes << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Exception("Cannot read " + file);
        bytes << in.rdbuf();
    }
    const std::string raw = bytes.str();
    // Tested on the raw bytes, because fromUtf8 raises nothing: it would put replacement
    // characters for bad bytes, and these would then be compared as if they were the user's text.
    if (const auto fault = FindTextFault(raw, "UTF8"))
        throw Exception(TextFaultMessage(*fault, file == "-" ? std::string("The standard input") : file));
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// The view's CREATE VIEW text as show prints it.
QString StoredText(TViewCatalogue& catalogue, const TOutput& out, const std::string& view)
{
    // With its CRLF ends kept, a stored line would differ from the same line of a file with plain
    // line feeds by the carriage return, and the diff would show it as changed.
    return out.Text(ReplaceStr(catalogue.GetViewDDL(view), "\r\n", "\n"));
}

// Returns 0 for equal texts and 1 for different ones, as the diff tool does; trouble is raised and
// becomes 2.
int Diff(TViewCatalogue& catalogue, TCliJson& json, const TOutput& out, const std::string& view,
         const std::string& file)
{
    // The string views given to the diff point into this array and the next, so both are named
    // variables that live as long as the diff is used, not temporaries.
    const QByteArray stored = StoredText(catalogue, out, view).toUtf8();
    const QByteArray changed = ReadUtf8(file).toUtf8();
    const TTextDiff diff(std::string_view(stored.constData(), static_cast<size_t>(stored.size())),
                         std::string_view(changed.constData(), static_cast<size_t>(changed.size())));
    QJsonArray hunks;
    for (const TDiffHunk& hunk : diff.Hunks()) {
        QJsonArray lines;
        // The kind is a single character, put in front of the line's text so that one JSON string
        // carries both.
        for (const TDiffLine& line : hunk.lines)
            lines.append(QString::fromUtf8(std::string(1, line.kind) + line.text));
        hunks.append(QJsonObject{{"oldStart", hunk.oldStart}, {"oldLines", hunk.oldLines},
                                 {"newStart", hunk.newStart}, {"newLines", hunk.newLines}, {"lines", lines}});
    }
    json.Insert("equal", diff.Equal());
    json.Insert("hunks", hunks);
    std::cout << TOutput::Terminal(QString::fromUtf8(diff.Unified()));
    return diff.Equal() ? 0 : 1;
}

// ---- compare ---------------------------------------------------------------------

QJsonArray ColumnsJson(const TOutput& out, const std::vector<TResultColumn>& columns)
{
    QJsonArray array;
    for (const auto& c : columns)
        array.append(QJsonObject{{"name", out.Text(c.name)}, {"type", out.Text(c.type)}, {"nullable", c.nullable}});
    return array;
}

QJsonArray ExamplesJson(const TOutput& out, const std::vector<TRowExample>& examples)
{
    QJsonArray array;
    for (const auto& example : examples) {
        QJsonArray values;
        // A database null becomes a JSON null, which keeps it apart from an empty string and from
        // the text "<null>" that the printed form shows.
        for (const auto& value : example.values)
            values.append(value ? QJsonValue(out.Text(*value)) : QJsonValue(QJsonValue::Null));
        array.append(QJsonObject{{"values", values}, {"count", static_cast<qint64>(example.count)}});
    }
    return array;
}

QJsonObject RowsJson(const TOutput& out, const TRowDifference& rows)
{
    return QJsonObject{{"columns", out.Texts(rows.columns)},
                       {"currentRows", static_cast<qint64>(rows.currentRows)},
                       {"newRows", static_cast<qint64>(rows.newRows)},
                       {"onlyCurrent", static_cast<qint64>(rows.onlyCurrent)},
                       {"onlyNew", static_cast<qint64>(rows.onlyNew)},
                       {"complete", rows.complete},
                       {"currentExamples", ExamplesJson(out, rows.currentExamples)},
                       {"newExamples", ExamplesJson(out, rows.newExamples)}};
}

// The separator goes before every item but the first: A and B give "A, B", and an empty list gives
// an empty text.
std::string Joined(const std::vector<std::string>& items, const char* separator = ", ")
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? separator : "") + items[i];
    return text;
}

std::string Plural(int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Rows in the current select and not in the new: 2", then the column names and each example.
void PrintExamples(const TOutput& out, const std::string& indent, const std::string& title, int64_t count,
                   const std::vector<std::string>& columns, const std::vector<TRowExample>& examples)
{
    // The count covers the differing rows found, the examples are a sample of them. Without a
    // difference nothing is printed; with a count but no examples, the title line stands alone.
    if (count == 0)
        return;
    std::cout << indent << title << ": " << count << "\n";
    if (examples.empty())
        return;
    std::cout << indent << "  " << out.Terminal(Joined(columns, " | ")) << "\n";
    for (const auto& example : examples) {
        std::vector<std::string> values;
        for (const auto& value : example.values)
            values.push_back(value ? *value : std::string("<null>"));
        std::cout << indent << "  " << out.Terminal(Joined(values, " | "));
        // One example can stand for several equal rows; the number is printed when there is more
        // than one.
        if (example.count > 1)
            std::cout << "   (" << example.count << " times)";
        std::cout << "\n";
    }
}

void PrintRows(const TOutput& out, const std::string& indent, const TRowDifference& rows)
{
    PrintExamples(out, indent, "Rows in the current select and not in the new", rows.onlyCurrent, rows.columns,
                  rows.currentExamples);
    PrintExamples(out, indent, "Rows in the new select and not in the current", rows.onlyNew, rows.columns,
                  rows.newExamples);
}

int Compare(TViewCatalogue& catalogue, TCliJson& json, const TOutput& out, const std::string& view,
            const std::string& file, const TInsightOptions& options)
{
    // The file is UTF-8, but the select is sent in the connection's character set. A text that
    // cannot be converted ends the command here, before anything is compared.
    const auto text = catalogue.ToConnection(ReadUtf8(file), "The new text of view " + view);
    if (!text)
        throw Exception(text.Message);
    TResultComparison comparison(catalogue);
    const auto result = comparison.Compare(view, text.Value, {options.rows, options.limit});
    if (!result)
        throw Exception(result.Message);
    const TResultReport& report = result.Value;

    QJsonArray changes;
    // An empty side of a change is written as null, so a reader need not tell an empty type from a
    // missing one.
    for (const auto& change : report.columnChanges)
        changes.append(QJsonObject{{"column", out.Text(change.name)},
                                   {"current", change.current.empty() ? QJsonValue() : QJsonValue(out.Text(change.current))},
                                   {"new", change.changed.empty() ? QJsonValue() : QJsonValue(out.Text(change.changed))}});
    QJsonArray dependants;
    for (const auto& d : report.dependants)
        dependants.append(QJsonObject{{"type", out.Text(d.dependant.Type)},
                                      {"name", out.Text(d.dependant.Name)},
                                      {"fields", out.Texts(d.dependant.Fields)},
                                      {"missing", out.Texts(d.missing)},
                                      {"rows", d.rows ? QJsonValue(RowsJson(out, *d.rows)) : QJsonValue()}});
    json.Insert("currentColumns", ColumnsJson(out, report.currentColumns));
    json.Insert("newColumns", ColumnsJson(out, report.newColumns));
    json.Insert("columnChanges", changes);
    json.Insert("reordered", report.reordered);
    json.Insert("rows", RowsJson(out, report.rows));
    json.Insert("dependants", dependants);
    json.Insert("limit", static_cast<qint64>(options.limit));
    json.Insert("complete", report.Complete());
    json.Insert("same", report.Same());

    // The names are joined as connection bytes and converted once at the end, so the text must not
    // be decoded earlier.
    auto columnList = [&](const std::vector<TResultColumn>& columns) {
        std::vector<std::string> items;
        for (const auto& c : columns)
            items.push_back(c.name + " " + c.Text());
        return out.Terminal(Joined(items));
    };
    std::cout << "Columns of the current select: " << columnList(report.currentColumns) << "\n"
              << "Columns of the new select: " << columnList(report.newColumns) << "\n";
    for (const auto& change : report.columnChanges)
        std::cout << out.Terminal(change.Text()) << "\n";
    if (report.reordered)
        std::cout << "The columns both selects have come in another order\n";
    // When the reading stopped early, these counts are not the totals of the two selects, and the
    // line says so.
    std::cout << "Rows: " << report.rows.currentRows << " in the current select, " << report.rows.newRows
              << " in the new" << (report.rows.complete ? "" : " (read so far)") << "\n";
    PrintRows(out, "", report.rows);
    for (const auto& d : report.dependants) {
        std::string line = d.dependant.Type + " " + d.dependant.Name + " reads " +
                           (d.dependant.Fields.empty() ? std::string("no field of the view") : Joined(d.dependant.Fields)) +
                           ": ";
        // Missing fields come first, because such a dependant may have no row comparison. The
        // branches after it read d.rows without a test, so a report must set rows for each
        // dependant that misses nothing.
        if (!d.missing.empty())
            line += "the new select has no " + Joined(d.missing);
        else if (d.rows->Differs())
            line += "values change (" + Plural(d.rows->onlyCurrent, "row", "rows") + " only in the current select, " +
                    std::to_string(d.rows->onlyNew) + " only in the new)";
        else
            line += d.rows->complete ? "the same values" : "no change in the rows read";
        std::cout << out.Terminal(line) << "\n";
        // A dependant that reads the same columns as the whole comparison would repeat the
        // examples printed above, so its own are shown when its columns differ.
        if (d.rows && d.rows->Differs() && d.rows->columns != report.rows.columns)
            PrintRows(out, "  ", *d.rows);
    }
    std::cout << report.VerdictText(options.limit) << "\n";
    // 0 means the same and 1 means different; 2 means that the report can claim neither. A raised
    // failure also ends with 2, but then the document has an "error" key.
    return report.Same() ? 0 : report.Differs() ? 1 : 2;
}

// ---- graph -------------------------------------------------------------------------

const char* KindText(TGraphNode::TKind kind)
{
    using K = TGraphNode::TKind;
    // There is no default, so a compiler can warn when a new kind is not handled. Other, and a
    // value outside the enumeration, reach the return below.
    switch (kind) {
    case K::View: return "view";
    case K::Table: return "table";
    case K::Procedure: return "procedure";
    case K::Function: return "function";
    case K::PackageBody: return "package body";
    case K::Trigger: return "trigger";
    case K::ComputedField: return "computed field";
    case K::CheckConstraint: return "check constraint";
    case K::DomainCheck: return "domain check";
    case K::ExpressionIndex: return "expression index";
    case K::Other: break;
    }
    return "other";
}

int Graph(TViewCatalogue& catalogue, TCliJson& json, const TOutput& out, const std::string& view,
          const TInsightOptions& options)
{
    const auto graph = TDependencyGraph::Read(*catalogue.pKDXDatabase1, view, {options.depth, options.reads});
    if (!graph)
        throw Exception(graph.Message);
    QJsonArray nodes, edges;
    // A node's id is made from its place in the vector, and the edges refer to the same places: an
    // edge from 2 to 0 joins "n2" to "n0". Sorting or filtering the nodes here would make the
    // edges point to the wrong ones.
    for (size_t i = 0; i < graph.Value.nodes.size(); ++i) {
        const TGraphNode& node = graph.Value.nodes[i];
        QJsonObject object{{"id", QString("n%1").arg(i)},
                           {"kind", KindText(node.kind)},
                           {"name", out.Text(node.name)},
                           {"label", out.Text(node.Label())},
                           {"depth", node.depth}};
        if (!node.relation.empty())
            object["relation"] = out.Text(node.relation);
        nodes.append(object);
    }
    for (const TGraphEdge& edge : graph.Value.edges)
        edges.append(QJsonObject{{"from", QString("n%1").arg(edge.from)},
                                 {"to", QString("n%1").arg(edge.to)},
                                 {"fields", out.Texts(edge.fields)}});
    json.Insert("nodes", nodes);
    json.Insert("edges", edges);
    // This prints the graph itself as UTF-8 on standard output, whatever the terminal's encoding,
    // and is separate from the document kept in json. A format that is neither json nor mermaid is
    // printed as dot.
    if (options.format == "json")
        std::cout << QJsonDocument(QJsonObject{{"view", out.Text(view)}, {"nodes", nodes}, {"edges", edges}})
                         .toJson(QJsonDocument::Indented)
                         .toStdString();
    else
        std::cout << out.Terminal(options.format == "mermaid" ? graph.Value.Mermaid() : graph.Value.Dot());
    return 0;
}

// Accepts digits alone: from_chars takes no leading blank or plus sign and reports an empty or
// overflowing text, the end test refuses "12x", and the last test refuses "-1". The value may have
// been written even when the result is false, so it must not be used then.
bool ParseNumber(const std::string& text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

// The names must agree with the branches of RunInsightCommand, which runs graph for whatever is
// neither diff nor compare.
bool IsInsightCommand(const std::string& command)
{
    return command == "diff" || command == "compare" || command == "graph";
}

// Starts at 2, behind the database and the command. Arguments it does not know, unknown options
// included, stay in place for the caller. A repeated option takes its last value. On false,
// problem has the reason, and the options before the faulty one are already taken out.
bool TakeInsightOptions(std::vector<std::string>& args, TInsightOptions& options, std::string& problem)
{
    for (size_t i = 2; i < args.size();) {
        const std::string option = args[i];
        if (option == "--reads") {
            options.reads = true;
            // The index stays where it is, since the next argument has moved into this place.
            args.erase(args.begin() + static_cast<long>(i));
            continue;
        }
        if (option != "--rows" && option != "--limit" && option != "--depth" && option != "--format") {
            ++i;
            continue;
        }
        // The next argument is taken as the value whatever it looks like: in "--rows --limit 5"
        // the value of --rows is "--limit", which is then refused as not being a number.
        if (i + 1 >= args.size()) {
            problem = option + " needs a value";
            return false;
        }
        const std::string value = args[i + 1];
        int64_t number = 0;
        if (option == "--format") {
            if (value != "dot" && value != "mermaid" && value != "json") {
                problem = "--format is dot, mermaid or json, not " + value;
                return false;
            }
            options.format = value;
        } else if (!ParseNumber(value, number) || number > (option == "--limit" ? INT64_MAX : 1000000)) {
            problem = option + " needs a number, not " + value;
            return false;
        } else if (option == "--rows") {
            // The cast loses nothing, because a number above 1000000 was refused before. The
            // higher bound is for --limit, whose value is kept in 64 bits.
            options.rows = static_cast<int>(number);
        } else if (option == "--limit") {
            options.limit = number;
        } else {
            options.depth = static_cast<int>(number);
        }
        // Removes the option and its value together. From DB compare V --rows 5 F, the two at 3
        // and 4 go and F moves to place 3, where the command looks for its file.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    return true;
}

// Needs the argument list as TakeInsightOptions leaves it, with at least three members, or four
// for diff and compare: the places are read here without a test of the size.
int RunInsightCommand(TViewCatalogue& catalogue, TCliJson& json, const std::vector<std::string>& args,
                      const TInsightOptions& options, const std::function<std::string(const std::string&)>& findView)
{
    const TOutput out(catalogue);
    try {
        // Inside the try block, so that a view that findView refuses by raising ends with a
        // message and status 2 like any other failure.
        const std::string view = findView(args[2]);
        json.View(view);
        if (args[1] == "diff")
            return Diff(catalogue, json, out, view, args[3]);
        if (args[1] == "compare")
            return Compare(catalogue, json, out, view, args[3], options);
        return Graph(catalogue, json, out, view, options);
    } catch (const std::exception& e) {
        // The message may quote names from the database, so it is converted from the connection's
        // character set; the document gets the bytes and converts them itself. Status 2 keeps a
        // failure apart from the 1 that means a difference.
        std::cerr << out.Terminal(std::string(e.what())) << "\n";
        json.Error(e.what());
        return 2;
    }
}

} // namespace qv
