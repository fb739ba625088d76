/*
 * Turns DOT text into a laid-out graph by way of TLaidOut, which reads the text, runs Graphviz's
 * dot engine and holds the result for one call. Lay sets the window's type first and then copies
 * boxes, curves, arrows and labels into Qt values, so that the picture outlives the Graphviz
 * graph. Render lays the text out anew without that type and lets Graphviz write the file.
 */
#include "app/gui/GraphLayout.h"

#include "platform/Exceptions.h"

#include <graphviz/gvc.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace qv {

namespace {

// A graph read and laid out, freed in the order Graphviz wants.
class TLaidOut {
public:
    // `compact`: in the window's small type, closer together.
    TLaidOut(const std::string& dot, bool compact) : context_(gvContext())
    {
        if (!context_)
            throw Exception("Graphviz could not start");
        graph_ = agmemread(dot.c_str());
        if (!graph_)
            throw Exception("Graphviz cannot read the graph");
        // Set before gvLayout, which measures the labels in this type to size the boxes. agattr
        // takes plain char pointers: hence the casts, and the named strings for the sizes.
        if (compact) {
            agattr(graph_, AGNODE, const_cast<char*>("fontname"), const_cast<char*>(TGraphLayout::FontFamily));
            agattr(graph_, AGEDGE, const_cast<char*>("fontname"), const_cast<char*>(TGraphLayout::FontFamily));
            std::string nodeSize = std::to_string(TGraphLayout::NodeFontSize);
            std::string edgeSize = std::to_string(TGraphLayout::EdgeFontSize);
            agattr(graph_, AGNODE, const_cast<char*>("fontsize"), nodeSize.data());
            agattr(graph_, AGEDGE, const_cast<char*>("fontsize"), edgeSize.data());
            agattr(graph_, AGRAPH, const_cast<char*>("ranksep"), const_cast<char*>("0.35"));
            agattr(graph_, AGRAPH, const_cast<char*>("nodesep"), const_cast<char*>("0.12"));
        }
        if (gvLayout(context_, graph_, "dot") != 0)
            throw Exception("Graphviz cannot lay the graph out");
        laidOut_ = true;
    }
    // The layout is released through both the context and the graph, so it goes while both still
    // exist; the context goes last.
    ~TLaidOut()
    {
        if (laidOut_)
            gvFreeLayout(context_, graph_);
        if (graph_)
            agclose(graph_);
        if (context_)
            gvFreeContext(context_);
    }
    TLaidOut(const TLaidOut&) = delete;
    TLaidOut& operator=(const TLaidOut&) = delete;

    GVC_t* Context() const { return context_; }
    Agraph_t* Graph() const { return graph_; }

private:
    GVC_t* context_ = nullptr;
    Agraph_t* graph_ = nullptr;
    bool laidOut_ = false;
};

// "n12" gives 12. A missing name or one with another first letter gives 0, which is the index of
// n0 as well, so the DOT text has to keep to its n names.
size_t IndexOf(Agnode_t* node)
{
    const char* name = agnameof(node);
    return name && name[0] == 'n' ? static_cast<size_t>(std::strtoul(name + 1, nullptr, 10)) : 0;
}

QString Label(Agnode_t* node)
{
    const textlabel_t* label = ND_label(node);
    return QString::fromUtf8(label && label->text ? label->text : "");
}

} // namespace

TGraphPicture TGraphLayout::Lay(const std::string& dot)
{
    const TLaidOut laid(dot, true);
    Agraph_t* g = laid.Graph();
    // The corners of the drawing in points. With (0, 0) and (200, 100) the Graphviz point (50, 80)
    // becomes (50, 20).
    const boxf bb = GD_bb(g);
    // Graphviz's y grows upwards.
    const auto at = [&](pointf p) { return QPointF(p.x - bb.LL.x, bb.UR.y - p.y); };
    TGraphPicture picture;
    picture.bounds = QRectF(0, 0, bb.UR.x - bb.LL.x, bb.UR.y - bb.LL.y);
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        // Graphviz keeps node sizes in inches but positions in points, 72 to the inch, and gives
        // the centre: a width of 1.5 around x = 100 is a box from 46 to 154.
        const double w = ND_width(n) * 72, h = ND_height(n) * 72;
        const QPointF centre = at(ND_coord(n));
        picture.nodes.push_back({IndexOf(n), QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), Label(n)});
        // Takes only the edges leaving n, so an edge is met once, at its tail.
        for (Agedge_t* e = agfstout(g, n); e; e = agnxtout(g, e)) {
            TGraphPicture::TEdge edge;
            edge.from = IndexOf(agtail(e));
            edge.to = IndexOf(aghead(e));
            if (const splines* spl = ED_spl(e)) {
                for (int i = 0; i < spl->size; ++i) {
                    const bezier& bz = spl->list[i];
                    if (bz.size <= 0)
                        continue;
                    edge.path.moveTo(at(bz.list[0]));
                    // A curve has a start and then three points for each cubic piece: with 7
                    // points k is 1 and then 4.
                    for (int k = 1; k + 2 < bz.size; k += 3)
                        edge.path.cubicTo(at(bz.list[k]), at(bz.list[k + 1]), at(bz.list[k + 2]));
                    if (bz.eflag) {
                        // From the curve's end to the arrow's tip, 3.5 points to each side.
                        const QPointF tip = at(bz.ep), base = at(bz.list[bz.size - 1]);
                        const QPointF d = tip - base;
                        const double length = std::hypot(d.x(), d.y());
                        // This is d turned by a right angle and brought to a length of 3.5: (10,
                        // 0) gives (0, 3.5). With tip and base in one place it stays zero, which
                        // avoids a division by zero.
                        const QPointF side = length > 0 ? QPointF(-d.y(), d.x()) * (3.5 / length) : QPointF();
                        edge.arrow = QPolygonF({tip, base + side, base - side});
                    }
                }
            }
            if (const textlabel_t* label = ED_label(e)) {
                edge.label = QString::fromUtf8(label->text ? label->text : "");
                edge.labelAt = at(label->pos);
            }
            picture.edges.push_back(std::move(edge));
        }
    }
    return picture;
}

void TGraphLayout::Render(const std::string& dot, const std::string& format, const std::string& path)
{
    const TLaidOut laid(dot, false);
    if (gvRenderFilename(laid.Context(), laid.Graph(), format.c_str(), path.c_str()) != 0)
        throw Exception("Graphviz could not write " + path + " as " + format);
}

} // namespace qv
