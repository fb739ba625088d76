#pragma once
// The "&Graph" page: every object that depends on the selected view, directly
// or through others, drawn as Graphviz lays the graph out, the view itself
// highlighted. A click on an object lists what it reads and what reads it,
// with the fields; "E&xport..." writes the picture as SVG or PNG. "What the
// view &reads" adds the relations and routines the view itself reads.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QGraphicsScene;
class QGraphicsView;
class QListWidget;
class QPushButton;

namespace qv {

class TGraphPage : public QWidget {
    Q_OBJECT
public:
    explicit TGraphPage(QWidget* parent = nullptr);

    // What the page knows of a node besides its place: the lines shown when it
    // is chosen, and whether the view reads it (drawn dashed).
    struct TNodeInfo {
        QStringList details;
        bool read = false;
    };
    // Draws the graph of its DOT text (UTF-8, nodes n0, n1, ...), with one info
    // per node; the first node is the view. A layout that fails shows its
    // message instead.
    void ShowGraph(const std::string& dot, const std::vector<TNodeInfo>& nodes);
    void ShowFailure(const QString& message);
    bool ShowReads() const;
    // Writes the shown graph to the file, as SVG or PNG by its suffix; false
    // with a box when it cannot.
    bool ExportTo(const QString& path);
    // The node now chosen, or -1.
    int ChosenNode() const;
    void ChooseNode(int index);

signals:
    void ReadsToggled();

private:
    void ShowChosen();
    void Export();

    QCheckBox* chkGraphReads;
    QPushButton* btnExportGraph;
    QGraphicsView* graphView;
    QGraphicsScene* scene_;
    QListWidget* lstGraphFields;
    std::string dot_;
    std::vector<TNodeInfo> nodes_;
};

} // namespace qv
