/*
 * A tree widget that draws its own dotted branch lines and expand boxes. Its delegate paints the
 * selection only behind the label, and only while the view has focus. The column grows with its
 * texts and never shrinks below the viewport width. Label geometry comes from one helper, shared
 * by painting and tooltips, so a tooltip appears exactly where a label runs past the viewport.
 */
#include "skin/ttreeview.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

const QColor kLineColor(160, 160, 160);
const QColor kButtonFrame(145, 145, 145);
const QColor kButtonSign(0, 0, 0);
// The box spans 9 pixels, so it has an odd width and a centre pixel on the branch line.
constexpr int kButtonSize = 9;

// The label: from where the style puts the text, as wide as the text.
QRect LabelRect(const QStyleOptionViewItem& opt, const QWidget* widget) {
    const QStyle* style = widget->style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The label is widened by the focus frame margin plus one pixel on each side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    return QRect(text.left(), opt.rect.top(), opt.fontMetrics.horizontalAdvance(opt.text) + 2 * margin,
                 opt.rect.height());
}

class LabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* view = opt.widget;
        // Selected rows in an unfocused view get no highlight at all.
        const bool highlighted = (opt.state & QStyle::State_Selected) && view && view->hasFocus();
        // Clearing these states stops the style from painting its own full-row selection, focus
        // and hover backgrounds; only the fill below shows the selection.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (highlighted) {
            p->fillRect(LabelRect(opt, view), opt.palette.brush(QPalette::Active, QPalette::Highlight));
            opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Active, QPalette::HighlightedText));
        }
        view->style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, view);
    }
};

// Checks the next row under the same parent in column 0; an invalid result means the node is the
// last child.
bool HasNextSibling(const QModelIndex& index) { return index.sibling(index.row() + 1, 0).isValid(); }

}  // namespace

TTreeView::TTreeView(QWidget* parent) : QTreeWidget(parent) {
    setItemDelegate(new LabelDelegate(this));
    // With no elision and contents-sized sections, long texts widen the column, so the horizontal
    // scroll bar appears instead of dots.
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setAnimated(false);
}

void TTreeView::resizeEvent(QResizeEvent* e) {
    QTreeWidget::resizeEvent(e);
    // The column spans the view at least, so a click anywhere on a row's
    // line selects it; longer texts widen it and the view scrolls.
    header()->setMinimumSectionSize(viewport()->width());
}

QRect TTreeView::labelRect(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(index);
    // The cast relies on the item delegate still being the LabelDelegate set in the constructor.
    static_cast<LabelDelegate*>(itemDelegate())->initStyleOption(&opt, index);
    return LabelRect(opt, this);
}

bool TTreeView::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex index = indexAt(help->pos());
    const QRect label = labelRect(index);
    // A tooltip is shown only when the pointer is over the label and the label does not lie wholly
    // inside the viewport. For example, a label from x 150 to 420 in a 300-wide viewport
    // qualifies.
    if (label.contains(help->pos()) && !viewport()->rect().contains(label)) {
        QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), label);
    } else {
        QToolTip::hideText();
        e->ignore();
    }
    // Returns true in both branches, so the base class never shows its own tooltip for this event.
    return true;
}

void TTreeView::drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const {
    // No selection colour here: only the label shows it.
    p->fillRect(rect, palette().brush(QPalette::Base));
    const int indent = indentation();
    int depth = 0;
    // Counts the ancestors: a root node has depth 0, and its child has depth 1.
    for (QModelIndex a = index.parent(); a.isValid(); a = a.parent()) ++depth;

    // Dotted lines, their dots on a fixed grid so that rows join up.
    p->setPen(kLineColor);
    // A dot is drawn where x + y is even, so the pattern depends on absolute coordinates and lines
    // in adjacent rows meet without a break. For example, (5, 10) gets a dot and (5, 11) does not.
    auto vline = [&](int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            if (((x + y) & 1) == 0) p->drawPoint(x, y);
    };
    auto hline = [&](int x0, int x1, int y) {
        for (int x = x0; x <= x1; ++x)
            if (((x + y) & 1) == 0) p->drawPoint(x, y);
    };
    const int midY = rect.top() + rect.height() / 2;

    // Through the cells of the ancestors that have later siblings.
    QModelIndex ancestor = index.parent();
    // An ancestor at level L owns the column centred at L * indent + indent / 2. It continues
    // through this row only if more siblings follow it.
    for (int level = depth - 1; level >= 0; --level, ancestor = ancestor.parent())
        if (HasNextSibling(ancestor)) vline(rect.left() + level * indent + indent / 2, rect.top(), rect.bottom());

    // The node's own cell: up to its predecessor, down to its successor, across to its image.
    const int cx = rect.left() + depth * indent + indent / 2;
    // Only the very first root row starts its vertical line at the middle, leaving no stub above
    // the top node.
    const bool firstOfAll = depth == 0 && index.row() == 0;
    vline(cx, firstOfAll ? midY : rect.top(), HasNextSibling(index) ? rect.bottom() : midY);
    // The horizontal line reaches the end of the node's own cell. For example, with indent 20 and
    // depth 1 it runs from left + 30 to left + 39.
    hline(cx, rect.left() + (depth + 1) * indent - 1, midY);

    if (model()->hasChildren(index)) {
        // QRect(x, y, 8, 8) outlined by a one-pixel pen covers 9 by 9 pixels, centred on cx. The
        // fill is enlarged by one to cover the same area and blank out the line beneath.
        const QRect box(cx - kButtonSize / 2, midY - kButtonSize / 2, kButtonSize - 1, kButtonSize - 1);
        p->fillRect(box.adjusted(0, 0, 1, 1), palette().brush(QPalette::Base));
        p->setPen(kButtonFrame);
        p->drawRect(box);
        p->setPen(kButtonSign);
        // The minus sign is 5 pixels wide, and the vertical stroke added for collapsed nodes turns
        // it into a plus.
        p->drawLine(cx - 2, midY, cx + 2, midY);
        if (!isExpanded(index)) p->drawLine(cx, midY - 2, cx, midY + 2);
    }
}
