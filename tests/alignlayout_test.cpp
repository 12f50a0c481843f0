// The alignment layout on plain widgets, and on the main window inside the
// margins a window frame gives it.
#include "testsupport.h"

#include "skin/alignlayout.h"

#include <QAbstractButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTreeWidget>

namespace {

// "name:align:width x height[:hidden]", e.g. "a:alLeft:40x10" or "s:alRight:1x1:hidden".
std::vector<QWidget*> MakeChildren(QWidget* parent, const QStringList& specs) {
    std::vector<QWidget*> children;
    for (const QString& spec : specs) {
        // The spec is split into name, align, size and an optional fourth part.
        const QStringList parts = spec.split(':');
        auto* child = new QWidget(parent);
        child->setObjectName(parts[0]);
        child->setProperty("align", parts[1]);
        // Only the width and height given here matter; the layout sets the position.
        const QStringList size = parts[2].split('x');
        child->setGeometry(0, 0, size[0].toInt(), size[1].toInt());
        // A child made hidden here is still handed to the layout, as the hidden-child row expects.
        if (parts.size() > 3 && parts[3] == "hidden") child->setVisible(false);
        children.push_back(child);
    }
    return children;
}

// Counts resize events of a widget, in the order they came, into a shared log.
class ResizeLog : public QObject {
public:
    // The log is held by reference, so several watchers append to one list and the order across
    // widgets shows.
    ResizeLog(QStringList& log, QWidget* watched, QString name) : log_(log), name_(std::move(name)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) log_ << name_;
        // Returning false lets the resize reach the widget and any other filters unchanged.
        return false;
    }

private:
    QStringList& log_;
    QString name_;
};

}  // namespace

class AlignLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void placesByAlignmentGroupsInCreationOrder_data() {
        QTest::addColumn<QMargins>("margins");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QList<QRect>>("expected");
        // The parent is 300 x 200.
        QTest::newRow("left, right, client")
            << QMargins() << QStringList{"l:alLeft:40x9", "r:alRight:30x9", "c:alClient:1x1"}
            << QList<QRect>{{0, 0, 40, 200}, {270, 0, 30, 200}, {40, 0, 230, 200}};
        // The top band takes 20 rows and the bottom band 10, so left gets y 20 with height 200 -
        // 30 = 170. Client gets x 40 with width 260.
        QTest::newRow("top and bottom before left and right, whatever the creation order")
            << QMargins() << QStringList{"l:alLeft:40x9", "t:alTop:9x20", "b:alBottom:9x10", "c:alClient:1x1"}
            << QList<QRect>{{0, 20, 40, 170}, {0, 0, 300, 20}, {0, 190, 300, 10}, {40, 20, 260, 170}};
        // The client is placed after the right panel: width 300 - 50 = 250.
        QTest::newRow("client last, though created first")
            << QMargins() << QStringList{"c:alClient:1x1", "r:alRight:50x9"}
            << QList<QRect>{{0, 0, 250, 200}, {250, 0, 50, 200}};
        QTest::newRow("two lefts in creation order") << QMargins() << QStringList{"a:alLeft:10x9", "b:alLeft:20x9"}
                                                     << QList<QRect>{{0, 0, 10, 200}, {10, 0, 20, 200}};
        // The hidden right child still gets x 300 - 1 = 299 but takes no width. Left keeps 201,
        // leaving client 99.
        QTest::newRow("hidden child placed, takes no room")
            << QMargins() << QStringList{"s:alRight:1x9:hidden", "l:alLeft:201x9", "c:alClient:1x1"}
            << QList<QRect>{{299, 0, 1, 200}, {0, 0, 201, 200}, {201, 0, 99, 200}};
        // Right alignment puts x at 300 - 320 = -20 rather than clipping the width.
        QTest::newRow("wider than the parent sticks out left")
            << QMargins() << QStringList{"r:alRight:320x9"} << QList<QRect>{{-20, 0, 320, 200}};
        QTest::newRow("two clients share the same room")
            << QMargins() << QStringList{"a:alClient:1x1", "b:alClient:1x1"}
            << QList<QRect>{{0, 0, 300, 200}, {0, 0, 300, 200}};
        // The contents rect is 294 by 167 at (3, 30). Top takes 5 rows, so left starts at y 35
        // with height 162. Client starts at x 43 with width 297 - 43 = 254.
        QTest::newRow("inside a title bar and borders")
            << QMargins(3, 30, 3, 3) << QStringList{"l:alLeft:40x9", "t:alTop:9x5", "c:alClient:1x1"}
            << QList<QRect>{{3, 35, 40, 162}, {3, 30, 294, 5}, {43, 35, 254, 162}};
        // The lefts use 350 of 300 pixels. Client starts at x 300 with width 0 rather than a
        // negative width, and b keeps its full width even past the edge.
        QTest::newRow("no room left: empty, never negative")
            << QMargins() << QStringList{"a:alLeft:250x9", "b:alLeft:100x9", "c:alClient:1x1"}
            << QList<QRect>{{0, 0, 250, 200}, {250, 0, 100, 200}, {300, 0, 0, 200}};
    }
    void placesByAlignmentGroupsInCreationOrder() {
        QFETCH(QMargins, margins);
        QFETCH(QStringList, children);
        QFETCH(QList<QRect>, expected);
        QWidget parent;
        parent.setContentsMargins(margins);
        parent.resize(300, 200);
        // The children exist before install, so the layout takes them up when it is installed.
        const std::vector<QWidget*> kids = MakeChildren(&parent, children);
        AlignLayout::install(&parent);
        QVERIFY(qobject_cast<AlignLayout*>(parent.layout()));
        parent.show();
        QVERIFY(WaitForExposed(&parent));
        // Results are compared in creation order, not placement order.
        for (std::size_t i = 0; i < kids.size(); ++i) QCOMPARE(kids[i]->geometry(), expected[qsizetype(i)]);
    }

    void anchoredChildKeepsItsDistances_data() {
        QTest::addColumn<QString>("anchors");
        QTest::addColumn<QRect>("expected");
        // Designed: 50 x 30 at 10, 20 in a parent of 200 x 100; then the
        // parent grows to 300 x 160 inside contents margins of 3, 30, 3, 3.
        QTest::newRow("top right") << "akTop,akRight" << QRect(3 + 110, 30 + 20, 50, 30);
        QTest::newRow("left and right") << "akLeft,akTop,akRight" << QRect(3 + 10, 30 + 20, 150, 30);
        // The bottom distance stays 100 - 50 = 50, so y = 160 - 50 - 30 = 80.
        QTest::newRow("bottom") << "akLeft,akBottom" << QRect(3 + 10, 30 + 80, 50, 30);
        QTest::newRow("all four") << "akLeft,akTop,akRight,akBottom" << QRect(3 + 10, 30 + 20, 150, 90);
        // The centre keeps its fraction. x: 35 / 200 * 300 - 25 = 27.5, shown rounded to 28. y: 35
        // / 100 * 160 - 15 = 41.
        QTest::newRow("none: the centre keeps its share") << "" << QRect(3 + 28, 30 + 41, 50, 30);
        QTest::newRow("right only: centred up and down") << "akRight" << QRect(3 + 110, 30 + 41, 50, 30);
        QTest::newRow("written with bars and blanks") << "akRight | akBottom" << QRect(3 + 110, 30 + 80, 50, 30);
    }
    void anchoredChildKeepsItsDistances() {
        QFETCH(QString, anchors);
        QFETCH(QRect, expected);
        QWidget parent;
        parent.resize(200, 100);
        auto* child = new QWidget(&parent);
        child->setGeometry(10, 20, 50, 30);
        child->setProperty("anchors", anchors);
        AlignLayout::install(&parent);
        // The design geometry is captured at install with no margins; the margins and the larger
        // size come afterwards.
        parent.setContentsMargins(3, 30, 3, 3);
        parent.resize(306, 193);
        parent.show();
        QVERIFY(WaitForExposed(&parent));
        QCOMPARE(child->geometry(), expected);
    }

    // A child with no rules and one anchored only top-left keep positions moved by hand. Only the
    // client becomes a layout item.
    void childrenWithoutRulesAreLeftAlone() {
        QWidget parent;
        parent.resize(200, 100);
        auto* fixed = new QWidget(&parent);
        fixed->setGeometry(10, 20, 50, 30);
        auto* anchoredTopLeft = new QWidget(&parent);
        anchoredTopLeft->setGeometry(60, 20, 50, 30);
        anchoredTopLeft->setProperty("anchors", "akLeft,akTop");
        auto* client = new QWidget(&parent);
        client->setProperty("align", "alClient");
        AlignLayout::install(&parent);
        parent.show();
        QVERIFY(WaitForExposed(&parent));
        fixed->move(15, 25);
        anchoredTopLeft->move(70, 25);
        parent.resize(400, 300);
        // QTRY_COMPARE retries until the condition holds, so realignment after the resize may be
        // deferred.
        QTRY_COMPARE(client->geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(fixed->geometry(), QRect(15, 25, 50, 30));
        QCOMPARE(anchoredTopLeft->geometry(), QRect(70, 25, 50, 30));
        QCOMPARE(parent.layout()->count(), 1);
    }

    void aChildThatLeavesAndComesBackTakesItsPlaceAgain() {
        QWidget parent;
        parent.resize(300, 200);
        const std::vector<QWidget*> kids = MakeChildren(&parent, {"l:alLeft:40x9", "c:alClient:1x1", "r:alRight:20x9"});
        AlignLayout::install(&parent);
        parent.show();
        QVERIFY(WaitForExposed(&parent));
        QWidget* left = kids[0];
        // Making the child a top-level window takes it out of the layout. Client then spans 300 -
        // 20 = 280.
        left->setParent(nullptr, Qt::Window);  // as a player going full screen
        QCOMPARE(parent.layout()->count(), 2);
        QTRY_COMPARE(kids[1]->geometry(), QRect(0, 0, 280, 200));
        parent.resize(400, 250);
        // Back under the parent, the child rejoins the layout as a left child. At 400 by 250 the
        // client gets 400 - 40 - 20 = 340.
        left->setParent(&parent, Qt::Widget);
        left->show();
        QTRY_COMPARE(left->geometry(), QRect(0, 0, 40, 250));
        QCOMPARE(kids[1]->geometry(), QRect(40, 0, 340, 250));
        QCOMPARE(parent.layout()->count(), 3);
        // Deleting the child removes it from the layout. Client widens to 400 - 20 = 380.
        delete left;
        QTRY_COMPARE(kids[1]->geometry(), QRect(0, 0, 380, 250));
    }

    void mainWindowAlignsInsideItsContentsRect() {
        MainWindowFixture f;
        f.setUp();
        TForm1& form = f.form();
        // What a window frame of a 30-pixel title bar and 3-pixel borders does.
        form.setContentsMargins(3, 30, 3, 3);
        // The contents are 712 by 438. Panel2 is 201 wide, leaving the content panel 718 - 3 - 204
        // = 511.
        form.resize(718, 471);
        form.show();
        QVERIFY(WaitForExposed(&form));
        auto* panel2 = form.findChild<QWidget*>("Panel2");
        auto* content = form.findChild<QWidget*>("bsSkinPanel1");
        QCOMPARE(panel2->geometry(), QRect(3, 30, 201, 438));
        QCOMPARE(content->geometry(), QRect(204, 30, 511, 438));
        QCOMPARE(form.findChild<QWidget*>("bsSkinPageControl1")->geometry(), QRect(-1, 0, 202, 438));
        // The browser and player sit 1 pixel in from each side of the 511 by 438 content panel.
        QCOMPARE(form.findChild<QWidget*>("EmbeddedWB2")->geometry(), QRect(1, 1, 509, 436));
        QCOMPARE(form.findChild<QWidget*>("WindowsMediaPlayer1")->geometry(), QRect(1, 1, 509, 436));
        // The ticker sits 80 from the right and 48 from the bottom of the content: 511 - 120 - 80
        // = 311 and 438 - 15 - 48 = 375.
        QCOMPARE(form.findChild<QWidget*>("Edit1")->geometry(), QRect(311, 375, 120, 15));
        // Margins changed on the shown window: realigned at once.
        form.setContentsMargins(0, 0, 0, 0);
        // The expected values are checked with no wait, so changing margins on a shown window
        // realigns at once.
        QCOMPARE(panel2->geometry(), QRect(0, 0, 201, 471));
        QCOMPARE(content->geometry(), QRect(201, 0, 517, 471));
    }

    void contentAreaIsAlignedAndHandledBeforeTheWindowReportsItsSize() {
        MainWindowFixture f;
        f.setUp();
        QVERIFY(f.showForm());
        TForm1& form = f.form();
        auto* content = form.findChild<QWidget*>("bsSkinPanel1");
        auto* browser = form.findChild<QWidget*>("EmbeddedWB2");
        auto* ticker = form.findChild<QWidget*>("Edit1");
        QStringList log;
        // The log shows the browser and content panel resized before the window's own resize event
        // arrives.
        ResizeLog browserLog(log, browser, "browser"), contentLog(log, content, "content"), formLog(log, &form, "form");
        QRect tickerSeenByTheWindow;
        // The window's own filter sees the resize just before FormResize runs.
        struct Probe : QObject {
            QRect* seen;
            QWidget* ticker;
            bool eventFilter(QObject*, QEvent* e) override {
                // Records the ticker geometry at the moment the window receives its resize.
                if (e->type() == QEvent::Resize) *seen = ticker->geometry();
                return false;
            }
        } probe;
        probe.seen = &tickerSeenByTheWindow;
        probe.ticker = ticker;
        form.installEventFilter(&probe);
        // Maximising is the one way the window grows.
        form.findChild<QAbstractButton*>("MaximizeButton")->click();
        const QSize outer = form.screen()->availableGeometry().size();
        QTRY_COMPARE(form.size(), outer);
        QCOMPARE(log, QStringList({"browser", "content", "form"}));
        // 6 is the left and right borders plus Panel2's 201. 33 is the title bar plus the bottom
        // border.
        const int contentWidth = outer.width() - 6 - 201, height = outer.height() - 33;
        // The ticker is already 80 from the right and 48 from the bottom of the new content area
        // when the window sees its resize.
        QCOMPARE(tickerSeenByTheWindow, QRect(contentWidth - 120 - 80, height - 15 - 48, 120, 15));
    }
};

// Runs the test class through the shared GUI suite runner.
int main(int argc, char** argv) { return RunGuiSuite<AlignLayoutTest>(argc, argv); }

#include "alignlayout_test.moc"
