#pragma once

#include <QLayout>
#include <QPointer>
#include <QRect>

#include <vector>

// Places a widget's children as the form library aligns controls. Children
// aligned alTop, alBottom, alLeft and alRight each take a strip of the room
// that is left, keeping their own height or width; alClient children get
// what remains. The groups go in that order, each in creation order. A
// hidden child is placed too but takes no room. A child without alignment
// keeps its designed distances to the edges it is anchored to. Everything
// lies inside the parent's contentsRect(), so a frame drawn in the contents
// margins is never covered.
//
// Layout descriptions carry the rules as dynamic properties of the children:
// "align" ("alTop", "alBottom", "alLeft", "alRight", "alClient") and
// "anchors" (any of "akLeft", "akTop", "akRight", "akBottom", comma-separated;
// "akLeft,akTop", the default, leaves the child where it is).
class AlignLayout : public QLayout {
    Q_OBJECT

public:
    enum class Align { None, Top, Bottom, Left, Right, Client };
    enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };
    Q_DECLARE_FLAGS(Anchors, Anchor)

    explicit AlignLayout(QWidget* parent);
    ~AlignLayout() override;

    // Adds a child of the parent widget. `designed` is its designed bounds
    // and `designedArea` the parent's contents rectangle as designed: the
    // anchor distances are taken from the two.
    void addWidget(QWidget* child, Align align, Anchors anchors, const QRect& designed, const QRect& designedArea);

    // Gives every widget under root (root included) whose children carry an
    // "align" or "anchors" property an AlignLayout holding those children,
    // their current bounds taken as designed. Call it right after setupUi.
    static void install(QWidget* root);

    static Align parseAlign(const QString& text, bool* ok = nullptr);
    static Anchors parseAnchors(const QString& text, bool* ok = nullptr);

    // Where a child goes in an area, the others of the same parent left aside.
    static QRect anchoredRect(Anchors anchors, const QRect& designed, const QRect& designedArea, const QRect& area);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Member {
        QPointer<QWidget> widget;
        Align align = Align::None;
        Anchors anchors;
        QRect designed;
        QRect designedArea;
        QLayoutItem* item = nullptr;  // null while the child has left the parent (full screen, say)
    };

    Member* present(int index);
    const Member* present(int index) const;

    // In creation order. A child that leaves keeps its place here and takes
    // it again when it comes back.
    std::vector<Member> members_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AlignLayout::Anchors)
