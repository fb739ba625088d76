#pragma once
// A dependency graph laid out by Graphviz's dot, for the window to draw: each
// node's box and label, each edge's curve, arrowhead and label, in points with
// the y axis pointing down as Qt draws; and the same graph rendered by
// Graphviz itself to an SVG or PNG file.
//
// The input is the graph's DOT text in UTF-8 (TDependencyGraph::Dot, converted
// from the connection's character set), whose nodes are named n0, n1, ...

#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <string>
#include <vector>

namespace qv {

struct TGraphPicture {
    struct TNode {
        size_t index = 0;  // n<index> of the DOT text
        QRectF box;
        QString label;
    };
    struct TEdge {
        size_t from = 0, to = 0;
        QPainterPath path;
        QPolygonF arrow;
        QString label;
        QPointF labelAt;  // the label's centre
    };
    QRectF bounds;
    std::vector<TNode> nodes;
    std::vector<TEdge> edges;
};

class TGraphLayout {
public:
    // Laid out in the window's type: FontFamily at 11 points for the objects,
    // 9 for the fields, measured by Graphviz (a window draws them at as many
    // pixels, a point being a unit of the picture). Raises when Graphviz cannot
    // read or lay out the text.
    static TGraphPicture Lay(const std::string& dot);
    static constexpr const char* FontFamily = "DejaVu Sans";
    static constexpr int NodeFontSize = 11, EdgeFontSize = 9;
    // Writes the graph as `format` ("svg" or "png") to the file; raises on failure.
    static void Render(const std::string& dot, const std::string& format, const std::string& path);
};

} // namespace qv
