// Reading the graph of a view with 1,000 dependants, against the same three
// selects fetched to the end through the layer's statements with nothing done
// with their rows: what the walk, the names and the sorting add. The database
// also holds 1,000 views on another table, whose dependency rows are read too.
// With the window built, the Graph page then lays the graph out with Graphviz
// and draws all of it (offscreen, into a picture): the target is under a second.
// Last, the other-users check before an alteration of the view, with another
// attachment holding statements on dependants and on other views, against the
// walk for the dependants and the monitoring tables' statements fetched.
//
// The dependants: 250 views on the view, 250 views and 250 procedures on those,
// 100 triggers on the view, 100 computed fields reading it and 50 functions on
// the second level's views, three levels in all.
//
//   bench_graph [rounds]      (default 5)
#include "app/core/DependencyGraph.h"
#include "app/core/Preflight.h"
#include "bench/BenchSupport.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"

#include <QCoreApplication>
#ifdef QV_BENCH_DRAW
#include "app/gui/pages/GraphPage.h"
#include "platform/CharsetText.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qv;

namespace {

std::string Schema()
{
    std::string s = "create table T (ID integer, A varchar(10), B integer);\n"
                    "create table U (ID integer);\n"
                    "create view V (ID, A, B) as select ID, A, B from T;\n";
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        s += "create view V_" + n + " (ID, B) as select ID, B from V where ID > " + n + ";\n";
        s += "create view W_" + n + " (ID) as select ID from V_" + n + ";\n";
    }
    for (int i = 0; i < 1000; ++i)
        s += "create view OTHER_" + std::to_string(i) + " (ID) as select ID from U;\n";
    for (int t = 0; t < 10; ++t) {
        s += "create table C_" + std::to_string(t) + " (ID integer";
        for (int c = 0; c < 10; ++c)
            s += ", N" + std::to_string(c) + " computed by ((select first 1 A from V where V.ID = C_" + std::to_string(t) +
                 ".ID + " + std::to_string(c) + "))";
        s += ");\n";
    }
    s += "set term ^;\n";
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        s += "create procedure P_" + n + " returns (X integer) as begin for select B from V_" + n +
             " into :X do suspend; end^\n";
    }
    for (int i = 0; i < 100; ++i)
        s += "create trigger V_BI_" + std::to_string(i) + " for V before insert position " + std::to_string(i) +
             " as declare x integer; begin x = new.ID; end^\n";
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        s += "create function F_" + n + " returns integer as declare n integer; begin select count(*) from W_" + n +
             " into :n; return n; end^\n";
    }
    s += "set term ;^\n";
    return s;
}

// The three selects of the graph, fetched to the end.
double PlainSelects(TKDXDatabase& db, TKDXTransaction& tr, long& rows)
{
    const char* const selects[] = {
        "select RDB$DEPENDENT_NAME, RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_NAME, RDB$DEPENDED_ON_TYPE, RDB$FIELD_NAME, "
        "RDB$PACKAGE_NAME from RDB$DEPENDENCIES where RDB$DEPENDED_ON_TYPE in (0, 1, 5, 15)",
        "select cast('T' as char(1)), t.RDB$TRIGGER_NAME, t.RDB$RELATION_NAME, c.RDB$CONSTRAINT_NAME "
        "from RDB$TRIGGERS t left join RDB$CHECK_CONSTRAINTS c on c.RDB$TRIGGER_NAME = t.RDB$TRIGGER_NAME",
        "select iif(r.RDB$VIEW_BLR is null, 'R', 'V'), r.RDB$RELATION_NAME, null, null from RDB$RELATIONS r",
    };
    const auto start = bench::Clock::now();
    tr.StartTransaction();
    rows = 0;
    for (const char* sql : selects) {
        TKDXQuery q;
        q.ParamCheck = false;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQLText(sql);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            bench::sink = bench::sink + static_cast<double>(q.Fields(1).AsString().size());
            ++rows;
        }
        q.Close();
    }
    tr.Commit();
    return bench::Seconds(start);
}

// The other-users check of V while another attachment holds 40 statements, half
// of them on dependants: its median and the baseline's, in seconds.
void OtherUses(const std::string& path, TKDXDatabase& db, int rounds, double& check, double& baseline)
{
    TKDXDatabase other;
    TKDXTransaction otherTr;
    bench::OpenForReading(other, otherTr, path);
    otherTr.StartTransaction();
    std::vector<std::unique_ptr<TKDXQuery>> held;
    for (int i = 0; i < 40; ++i) {
        auto q = std::make_unique<TKDXQuery>();
        q->SetDatabase(&other);
        q->SetTransaction(&otherTr);
        // A select of some length, as applications hold them: a hundred names or so.
        const std::string n = std::to_string(i * 5);
        std::string columns;
        for (int c = 0; c < 30; ++c)
            columns += ", a.ID + " + std::to_string(c) + " as C" + std::to_string(c);
        q->SetSQLText(i % 2 ? "select a.ID, b.ID" + columns + " from OTHER_" + n + " a join OTHER_" +
                                  std::to_string(i * 5 + 1) + " b on b.ID = a.ID where a.ID > " + n + " order by 1"
                            : "select a.ID, count(*)" + columns + " from W_" + n + " a join T t on t.ID = a.ID "
                                  "where t.A <> 'x' group by a.ID");
        q->Prepare();
        held.push_back(std::move(q));
    }
    TPreflight preflight(db);
    std::vector<double> checks, baselines;
    for (int r = 0; r < rounds; ++r) {
        auto start = bench::Clock::now();
        const auto uses = preflight.OtherUses("V");
        checks.push_back(bench::Seconds(start));
        if (!uses || uses.Value.size() != 20)
            throw std::runtime_error("the other-users check found " + std::to_string(uses.Value.size()) +
                                     " statements, not 20: " + uses.Message);
        start = bench::Clock::now();
        bench::sink = bench::sink + static_cast<double>(preflight.Objects("V").size());
        TKDXTransaction tr;
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
        TKDXQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQLText("select s.MON$SQL_TEXT from MON$STATEMENTS s join MON$ATTACHMENTS a "
                     "on a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID where a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
        for (q.ExecQuery(); !q.Eof(); q.Next())
            bench::sink = bench::sink + static_cast<double>(q.Fields(0).AsString().size());
        q.Close();
        tr.Commit();
        baselines.push_back(bench::Seconds(start));
    }
    check = bench::Median(checks);
    baseline = bench::Median(baselines);
    held.clear();
    otherTr.Commit();
    other.Close();
}

} // namespace

#ifdef QV_BENCH_DRAW
// Lays the graph out and draws every object and edge of it: seconds.
double LayOutAndDraw(const TDependencyGraph& graph, size_t& items)
{
    std::vector<TGraphPage::TNodeInfo> nodes(graph.nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i].details << QString::fromStdString(graph.nodes[i].Label());
    const std::string dot = FromConnectionText(graph.Dot(), "WIN1251").toUtf8().toStdString();
    TGraphPage page;
    page.resize(1200, 800);
    page.show();
    const auto start = bench::Clock::now();
    page.ShowGraph(dot, nodes);
    QGraphicsScene* scene = page.findChild<QGraphicsView*>("graphView")->scene();
    QImage picture(scene->sceneRect().size().toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    scene->render(&painter);
    painter.end();
    items = static_cast<size_t>(scene->items().size());
    return bench::Seconds(start);
}
#endif

int main(int argc, char** argv)
{
#ifdef QV_BENCH_DRAW
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    try {
        std::printf("creating the schema ...\n");
        std::fflush(stdout);
        test::EmbeddedDatabase file(Schema());
        TKDXDatabase db;
        TKDXTransaction tr;
        bench::OpenForReading(db, tr, file.Path());
        std::vector<double> ours, plain, dot, mermaid, drawn;
        size_t dependants = 0, items = 0;
        long rows = 0;
        for (int r = 0; r < rounds; ++r) {
            auto start = bench::Clock::now();
            const auto graph = TDependencyGraph::Read(db, "V", {});
            ours.push_back(bench::Seconds(start));
            if (!graph) {
                std::fprintf(stderr, "%s\n", graph.Message.c_str());
                return 1;
            }
            dependants = graph.Value.nodes.size() - 1;
            start = bench::Clock::now();
            bench::sink = bench::sink + static_cast<double>(graph.Value.Dot().size());
            dot.push_back(bench::Seconds(start));
            start = bench::Clock::now();
            bench::sink = bench::sink + static_cast<double>(graph.Value.Mermaid().size());
            mermaid.push_back(bench::Seconds(start));
            plain.push_back(PlainSelects(db, tr, rows));
#ifdef QV_BENCH_DRAW
            drawn.push_back(LayOutAndDraw(graph.Value, items));
#endif
        }
        if (dependants != 1000)
            std::fprintf(stderr, "the graph holds %zu dependants, not 1000\n", dependants);
        const double o = bench::Median(ours), p = bench::Median(plain);
        std::printf("read the graph of %zu dependants: %.1f ms; the same selects fetched (%ld rows): %.1f ms; "
                    "ratio %.2fx\n",
                    dependants, o * 1e3, rows, p * 1e3, o / p);
        std::printf("write it as DOT: %.2f ms, as Mermaid: %.2f ms\n", bench::Median(dot) * 1e3,
                    bench::Median(mermaid) * 1e3);
        if (!drawn.empty())
            std::printf("lay it out with Graphviz and draw all of it (%zu items): %.0f ms (target under 1000 ms)\n",
                        items, bench::Median(drawn) * 1e3);
        double check = 0, baseline = 0;
        OtherUses(file.Path(), db, rounds, check, baseline);
        std::printf("the other-users check with 40 statements of another attachment: %.1f ms; the walk for the "
                    "dependants and the statements fetched: %.1f ms; ratio %.2fx\n",
                    check * 1e3, baseline * 1e3, check / baseline);
        db.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
