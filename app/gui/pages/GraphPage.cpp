/*
 * Draws a dependency graph from DOT text and lets the user choose a node or save the picture.
 * ShowGraph has TGraphLayout place the nodes and edges, builds scene items from the result, and
 * keeps the text for ExportTo and the node infos for the list below. The scene's selection is the
 * only record of the chosen node: a click or ChooseNode changes it, and ShowChosen then redraws
 * the frames and refills the list. A box finds its details by its index in nodes_.
 */
#include "app/gui/pages/GraphPage.h"

#include "app/gui/GraphLayout.h"
#include "app/gui/pages/WindowControls.h"
#include "platform/Application.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace qv {

namespace {

const QColor Highlight(255, 224, 138);
const QColor Chosen(40, 100, 220);

// A node's box, which knows its node.
class TNodeItem : public QGraphicsRectItem {
public:
    TNodeItem(const QRectF& box, int index, bool view, bool read)
        : QGraphicsRectItem(box), index_(index), view_(view), read_(read)
    {
        setFlag(ItemIsSelectable);
        setBrush(view ? Highlight : QColor(Qt::white));
        Paint(false);
    }
    int Index() const { return index_; }
    // The chosen object gets a blue frame; the view keeps its colour.
    void Paint(bool chosen)
    {
        // The width is 3 for the chosen node, else 2 for the view and 1 for the rest. A read
        // node's dashes give way to the solid blue frame while it is chosen and come back with the
        // next Paint(false).
        QPen pen(chosen ? Chosen : QColor(Qt::black), chosen ? 3.0 : view_ ? 2.0 : 1.0);
        if (read_ && !chosen)
            pen.setStyle(Qt::DashLine);
        setPen(pen);
    }

protected:
    // No dashed selection rectangle: the frame says it.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        QStyleOptionGraphicsItem plain(*option);
        plain.state &= ~QStyle::State_Selected;
        QGraphicsRectItem::paint(painter, &plain, widget);
    }

private:
    int index_;
    bool view_, read_;
};

} // namespace

TGraphPage::TGraphPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet7");
    QFrame* panel = NewPanel(this, "Panel7", 30, false);
    chkGraphReads = new QCheckBox("What the view &reads", panel);
    chkGraphReads->setObjectName("chkGraphReads");
    btnExportGraph = NewButton(panel, "btnExportGraph", "E&xport...");
    btnExportGraph->setToolTip("Write the graph as an SVG or PNG picture");
    btnExportGraph->setEnabled(false);
    QHBoxLayout* row = NewPanelRow(panel, 4, 2, 8);
    row->addWidget(btnExportGraph);
    row->addWidget(chkGraphReads);
    row->addStretch(1);
    scene_ = new QGraphicsScene(this);
    graphView = new QGraphicsView(scene_, this);
    graphView->setObjectName("graphView");
    graphView->setRenderHint(QPainter::Antialiasing);
    graphView->setRenderHint(QPainter::TextAntialiasing);
    graphView->setDragMode(QGraphicsView::ScrollHandDrag);
    graphView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lstGraphFields = new QListWidget(this);
    lstGraphFields->setObjectName("lstGraphFields");
    lstGraphFields->setFixedHeight(97);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel);
    layout->addWidget(graphView, 1);
    layout->addWidget(lstGraphFields);
    connect(chkGraphReads, &QCheckBox::toggled, this, &TGraphPage::ReadsToggled);
    connect(btnExportGraph, &QPushButton::clicked, this, &TGraphPage::Export);
    connect(scene_, &QGraphicsScene::selectionChanged, this, &TGraphPage::ShowChosen);
}

bool TGraphPage::ShowReads() const { return chkGraphReads->isChecked(); }

void TGraphPage::ShowFailure(const QString& message)
{
    // Deleting a selected box can emit selectionChanged and so run ShowChosen, which empties the
    // list. The message is therefore added last.
    scene_->clear();
    dot_.clear();
    nodes_.clear();
    btnExportGraph->setEnabled(false);
    lstGraphFields->clear();
    lstGraphFields->addItem(message);
}

void TGraphPage::ShowGraph(const std::string& dot, const std::vector<TNodeInfo>& nodes)
{
    TGraphPicture picture;
    try {
        picture = TGraphLayout::Lay(dot);
    } catch (const std::exception& e) {
        return ShowFailure(QString::fromLocal8Bit(e.what()));
    }
    // Holds back selectionChanged until the function returns, so ShowChosen does not run while old
    // items are deleted and new ones added. ChooseNode(0) is silenced by it too, which is why
    // ShowChosen is called by hand at the end.
    const QSignalBlocker quiet(scene_);
    scene_->clear();
    lstGraphFields->clear();
    dot_ = dot;
    nodes_ = nodes;
    // The type Graphviz measured the labels in, a point of the layout a pixel here.
    QFont font(TGraphLayout::FontFamily);
    font.setPixelSize(TGraphLayout::NodeFontSize);
    QFont small = font;
    small.setPixelSize(TGraphLayout::EdgeFontSize);
    const QPen line(QColor(70, 70, 70), 1.0);
    // Edges go in before the nodes: items added later are drawn on top, so the boxes cover the
    // line ends.
    for (const auto& edge : picture.edges) {
        scene_->addPath(edge.path, line);
        if (!edge.arrow.isEmpty())
            scene_->addPolygon(edge.arrow, line, QBrush(QColor(70, 70, 70)));
        if (!edge.label.isEmpty()) {
            auto* label = scene_->addSimpleText(edge.label, small);
            label->setBrush(QColor(30, 60, 140));
            // setPos places the item's origin, not its middle. A label with bounds of 40 by 12
            // from 0,0 has its centre at 20,6, so for labelAt 100,50 it goes to 80,44.
            label->setPos(edge.labelAt - label->boundingRect().center());
        }
    }
    QGraphicsItem* view = nullptr;
    for (const auto& node : picture.nodes) {
        const bool read = node.index < nodes.size() && nodes[node.index].read;
        auto* box = new TNodeItem(node.box, static_cast<int>(node.index), node.index == 0, read);
        scene_->addItem(box);
        // The box owns its label, so clearing the scene deletes both. The box itself stays at
        // position 0,0 with its rectangle in scene coordinates, which lets the label be placed in
        // scene coordinates as well.
        auto* text = new QGraphicsSimpleTextItem(node.label, box);
        text->setFont(font);
        text->setPos(node.box.center() - text->boundingRect().center());
        if (node.index == 0)
            view = box;
    }
    // Set for each graph, because a scene left to work out its own rectangle only grows and would
    // keep the extent of a larger earlier graph.
    scene_->setSceneRect(picture.bounds.adjusted(-8, -8, 8, 8));
    btnExportGraph->setEnabled(true);
    // The whole graph when it fits at half its size or more; else half size
    // around the view, the rest a drag away.
    graphView->resetTransform();
    const QSizeF room = graphView->viewport()->size();
    // The tighter direction decides. A viewport of 800 by 600 and a scene of 1000 by 500 give 0.8
    // and 1.2, so the scale is 0.8; a scene 4000 wide gives 0.2, which is raised to 0.5. A small
    // graph is not enlarged past 1.
    const double fit = std::min(room.width() / scene_->sceneRect().width(), room.height() / scene_->sceneRect().height());
    const double scale = std::clamp(fit, 0.5, 1.0);
    graphView->scale(scale, scale);
    if (view)
        graphView->centerOn(view);
    ChooseNode(0);
    ShowChosen();
}

int TGraphPage::ChosenNode() const
{
    // Ctrl+click can select several boxes; the first one returned then counts, and Qt promises no
    // order for them.
    const auto chosen = scene_->selectedItems();
    const auto* node = chosen.isEmpty() ? nullptr : dynamic_cast<const TNodeItem*>(chosen.front());
    return node ? node->Index() : -1;
}

void TGraphPage::ChooseNode(int index)
{
    // An index without a box leaves the selection as it was. Otherwise the old selection is
    // cleared first, as setSelected alone would add to it.
    for (QGraphicsItem* item : scene_->items())
        if (auto* node = dynamic_cast<TNodeItem*>(item); node && node->Index() == index) {
            scene_->clearSelection();
            node->setSelected(true);
            graphView->ensureVisible(node);
        }
}

void TGraphPage::ShowChosen()
{
    for (QGraphicsItem* item : scene_->items())
        if (auto* node = dynamic_cast<TNodeItem*>(item))
            node->Paint(node->isSelected());
    lstGraphFields->clear();
    const int index = ChosenNode();
    if (index >= 0 && static_cast<size_t>(index) < nodes_.size())
        lstGraphFields->addItems(nodes_[static_cast<size_t>(index)].details);
}

bool TGraphPage::ExportTo(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    try {
        // Renders the kept DOT text anew instead of the scene, so the blue frame and the zoom do
        // not reach the file. A suffix other than "png", or none, gives SVG.
        TGraphLayout::Render(dot_, suffix == "png" ? "png" : "svg", path.toLocal8Bit().toStdString());
        return true;
    } catch (const std::exception& e) {
        ShowApplicationError(QString::fromLocal8Bit(e.what()).toStdString());
        return false;
    }
}

void TGraphPage::Export()
{
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(this, "Export the graph", QString(),
                                                      "SVG picture (*.svg);;PNG picture (*.png)", &chosen);
    if (path.isEmpty())
        return;
    // The chosen filter matters only for a name without a suffix: "deps" under the PNG filter
    // becomes "deps.png", while "deps.svg" stays SVG under either filter.
    const bool png = chosen.contains("png") && QFileInfo(path).suffix().isEmpty();
    ExportTo(QFileInfo(path).suffix().isEmpty() ? path + (png ? ".png" : ".svg") : path);
}

} // namespace qv
