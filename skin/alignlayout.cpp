/*
 * Lays out a widget's children by alignment groups and edge anchors, and builds such layouts from
 * dynamic properties. Each member keeps its widget, rules and designed rectangles in creation
 * order. setGeometry lets the aligned groups, in kAlignOrder, cut strips from a shrinking free
 * rectangle, then places unaligned members by anchors against the whole contents area. takeAt only
 * clears a member's item, and the event filter on the parent restores it when the same widget is
 * added back. install walks a widget tree and gives each parent with marked children one layout.
 */
#include "skin/alignlayout.h"

#include <QChildEvent>
#include <QRegularExpression>
#include <QWidget>
#include <QWidgetItem>

#include <cmath>

namespace {

// Dynamic property names read by install; their values go through parseAlign and parseAnchors.
const char* const kAlignProperty = "align";
const char* const kAnchorsProperty = "anchors";

// The order in which groups take room in setGeometry; Client comes last, so it gets whatever the
// other strips leave.
constexpr AlignLayout::Align kAlignOrder[] = {AlignLayout::Align::Top, AlignLayout::Align::Bottom,
                                              AlignLayout::Align::Left, AlignLayout::Align::Right,
                                              AlignLayout::Align::Client};

// One axis of an anchored child: its start and length in an area of `size`.
std::pair<int, int> AnchoredSpan(bool nearEdge, bool farEdge, int designedStart, int designedLength, int designedSize,
                                 int start, int size) {
    // Gaps as designed: with designedSize 400, designedStart 50 and designedLength 100, nearGap is
    // 50 and farGap is 250. In an area of size 600 starting at 0, both edges give {50, 300}, and
    // the far edge alone gives {250, 100}.
    const int nearGap = designedStart;
    const int farGap = designedSize - designedStart - designedLength;
    if (nearEdge && farEdge) return {start + nearGap, std::max(0, size - nearGap - farGap)};
    if (farEdge) return {start + size - farGap - designedLength, designedLength};
    // A designed size of 0 or less would divide by zero below, so it falls back to the near edge.
    if (nearEdge || designedSize <= 0) return {start + nearGap, designedLength};
    // Anchored to neither edge: the centre keeps its share of the area.
    const double centre = (nearGap + designedLength / 2.0) * size / designedSize;
    return {start + int(std::lround(centre - designedLength / 2.0)), designedLength};
}

}  // namespace

// parent must not be null: it is dereferenced to watch for ChildAdded, which restores children
// that left.
AlignLayout::AlignLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // Sizes are the form's business: the layout never sets a minimum or maximum.
    setSizeConstraint(QLayout::SetNoConstraint);
    parent->installEventFilter(this);
}

// Items cleared by takeAt belong to whoever took them and are not deleted here.
AlignLayout::~AlignLayout() {
    for (Member& m : members_) delete m.item;
}

void AlignLayout::addWidget(QWidget* child, Align align, Anchors anchors, const QRect& designed,
                            const QRect& designedArea) {
    addChildWidget(child);
    // The designed rectangles are kept for anchoredRect each time setGeometry runs.
    members_.push_back({child, align, anchors, designed, designedArea, new QWidgetItem(child)});
    invalidate();
}

void AlignLayout::addItem(QLayoutItem* item) {
    // Only widgets, through addWidget: an item without alignment data stays where it is.
    if (QWidget* w = item->widget()) {
        // An item added this way is anchored to left and top at its current geometry, measured
        // against the current contents rectangle.
        members_.push_back({w, Align::None, AnchorLeft | AnchorTop, w->geometry(), contentsRect(), item});
        invalidate();
    } else {
        // QLayout hands ownership of the item to the layout, so an item with no widget is deleted
        // rather than leaked.
        delete item;
    }
}

// Indexes count only members that hold an item: with A present, B taken and C present, index 1 is
// C.
AlignLayout::Member* AlignLayout::present(int index) {
    for (Member& m : members_)
        if (m.item && index-- == 0) return &m;
    return nullptr;
}

const AlignLayout::Member* AlignLayout::present(int index) const {
    return const_cast<AlignLayout*>(this)->present(index);
}

int AlignLayout::count() const {
    int n = 0;
    for (const Member& m : members_) n += m.item ? 1 : 0;
    return n;
}

QLayoutItem* AlignLayout::itemAt(int index) const {
    const Member* m = present(index);
    return m ? m->item : nullptr;
}

// The member stays in place with its designed data, so the event filter can give the child its
// place back.
QLayoutItem* AlignLayout::takeAt(int index) {
    Member* m = present(index);
    if (!m) return nullptr;
    QLayoutItem* item = m->item;
    m->item = nullptr;
    return item;
}

// Uses the first member's designedArea; every member added by install shares the same one.
QSize AlignLayout::sizeHint() const {
    // The parent's size as designed.
    if (members_.empty()) return {};
    const QMargins margins = parentWidget() ? parentWidget()->contentsMargins() : QMargins();
    return members_.front().designedArea.size().grownBy(margins);
}

QSize AlignLayout::minimumSize() const { return {0, 0}; }

bool AlignLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::ChildAdded) {
        // A child that left (a player going full screen, say) takes its
        // place again when it comes back.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // Matched by pointer; a QPointer to a deleted widget is null and never matches.
        for (Member& m : members_)
            if (!m.item && m.widget && m.widget == child) {
                m.item = new QWidgetItem(m.widget);
                invalidate();
            }
    }
    return QLayout::eventFilter(watched, event);
}

QRect AlignLayout::anchoredRect(Anchors anchors, const QRect& designed, const QRect& designedArea, const QRect& area) {
    const auto [x, w] = AnchoredSpan(anchors & AnchorLeft, anchors & AnchorRight, designed.x() - designedArea.x(),
                                     designed.width(), designedArea.width(), area.x(), area.width());
    const auto [y, h] = AnchoredSpan(anchors & AnchorTop, anchors & AnchorBottom, designed.y() - designedArea.y(),
                                     designed.height(), designedArea.height(), area.y(), area.height());
    return {x, y, w, h};
}

void AlignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    int left = area.left(), top = area.top();
    // The free rectangle: each visible aligned child shrinks one side, clamped so it never turns
    // inside out. In an 800 by 600 area, a Top child 40 high leaves top at 40; a Left child 200
    // wide then gets (0, 40, 200, 560), and a Client child gets (200, 40, 600, 560).
    int right = left + area.width(), bottom = top + area.height();  // exclusive
    for (Align align : kAlignOrder) {
        for (const Member& m : members_) {
            QWidget* w = m.widget;
            // Windows, such as a child shown on its own, are left where they are.
            if (!m.item || !w || m.align != align || w->isWindow()) continue;
            const int width = std::max(0, right - left), height = std::max(0, bottom - top);
            QRect r;
            switch (align) {
            // Top and Bottom keep the child's own height, Left and Right its own width; Client
            // fills the remaining room.
            case Align::Top: r = QRect(left, top, width, w->height()); break;
            case Align::Bottom: r = QRect(left, bottom - w->height(), width, w->height()); break;
            case Align::Left: r = QRect(left, top, w->width(), height); break;
            case Align::Right: r = QRect(right - w->width(), top, w->width(), height); break;
            default: r = QRect(left, top, width, height); break;
            }
            w->setGeometry(r);
            if (w->isHidden()) continue;  // placed, but takes no room
            switch (align) {
            case Align::Top: top = std::min(bottom, top + r.height()); break;
            case Align::Bottom: bottom = std::max(top, bottom - r.height()); break;
            case Align::Left: left = std::min(right, left + r.width()); break;
            case Align::Right: right = std::max(left, right - r.width()); break;
            default: break;
            }
        }
    }
    // Unaligned children are anchored to the whole contents area, not to the room the strips
    // leave.
    for (const Member& m : members_) {
        QWidget* w = m.widget;
        if (!m.item || !w || m.align != Align::None || w->isWindow()) continue;
        w->setGeometry(anchoredRect(m.anchors, m.designed, m.designedArea, area));
    }
}

// The text is trimmed and then matched case by case; unknown text gives None and sets ok to false.
AlignLayout::Align AlignLayout::parseAlign(const QString& text, bool* ok) {
    static const std::pair<const char*, Align> names[] = {
        {"alNone", Align::None}, {"alTop", Align::Top},     {"alBottom", Align::Bottom},
        {"alLeft", Align::Left}, {"alRight", Align::Right}, {"alClient", Align::Client},
    };
    for (const auto& [name, align] : names)
        if (text.trimmed() == QLatin1String(name)) {
            if (ok) *ok = true;
            return align;
        }
    if (ok) *ok = false;
    return Align::None;
}

AlignLayout::Anchors AlignLayout::parseAnchors(const QString& text, bool* ok) {
    static const std::pair<const char*, Anchor> names[] = {
        {"akLeft", AnchorLeft}, {"akTop", AnchorTop}, {"akRight", AnchorRight}, {"akBottom", AnchorBottom}};
    Anchors anchors;
    bool good = true;
    // Words are split on commas, bars and whitespace. Unknown words are ignored but set ok to
    // false; empty text gives no anchors with ok true.
    for (const QString& word : text.split(QRegularExpression("[,|\\s]+"), Qt::SkipEmptyParts)) {
        bool known = false;
        for (const auto& [name, anchor] : names)
            if (word == QLatin1String(name)) {
                anchors |= anchor;
                known = true;
            }
        good = good && known;
    }
    if (ok) *ok = good;
    return anchors;
}

void AlignLayout::install(QWidget* root) {
    // The root comes first, then all of its descendants.
    QList<QWidget*> parents = root->findChildren<QWidget*>();
    parents.prepend(root);
    for (QWidget* parent : parents) {
        AlignLayout* layout = nullptr;
        // A copy: making the layout adds a child to the list being walked.
        const QObjectList children = parent->children();
        for (QObject* object : children) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow()) continue;
            const QVariant alignText = child->property(kAlignProperty);
            const QVariant anchorsText = child->property(kAnchorsProperty);
            if (!alignText.isValid() && !anchorsText.isValid()) continue;
            bool alignOk = true, anchorsOk = true;
            const Align align = alignText.isValid() ? parseAlign(alignText.toString(), &alignOk) : Align::None;
            const Anchors anchors =
                anchorsText.isValid() ? parseAnchors(anchorsText.toString(), &anchorsOk) : (AnchorLeft | AnchorTop);
            if (!alignOk || !anchorsOk)
                qWarning("%s: unknown align or anchors \"%s\" \"%s\"", qPrintable(child->objectName()),
                         qPrintable(alignText.toString()), qPrintable(anchorsText.toString()));
            // Only children that align or anchor differently from the default join a layout, and a
            // parent's layout is made lazily on the first such child.
            if (align == Align::None && anchors == (AnchorLeft | AnchorTop)) continue;  // stays where it is
            if (!layout) {
                if (parent->layout()) {
                    qWarning("%s already has a layout", qPrintable(parent->objectName()));
                    // A parent that already has a layout gets none of its children placed by this
                    // one.
                    break;
                }
                layout = new AlignLayout(parent);
            }
            // The designed bounds are the child's geometry and the parent's contents rectangle as
            // they stand at this call.
            layout->addWidget(child, align, anchors, child->geometry(), parent->contentsRect());
        }
    }
}
