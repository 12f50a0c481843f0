#pragma once

#include <QTreeWidget>

// A standard tree as the desktop draws one: dotted lines connect the nodes,
// the root nodes too, with boxed plus and minus buttons; the selection
// highlights the node's label only and is hidden while the tree has no focus;
// texts are drawn whole and the tree scrolls sideways when a node is wider
// than the view; a node's tooltip shows only where its label is cut off.
class TTreeView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TTreeView(QWidget* parent = nullptr);

    // The node's label (its text with a small margin), in viewport coordinates.
    QRect labelRect(const QModelIndex& index) const;
    QRect labelRect(const QTreeWidgetItem* item) const { return labelRect(indexFromItem(item)); }

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    bool viewportEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};
