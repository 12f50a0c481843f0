// The channel tree looks and behaves as a standard tree: dotted lines join the
// nodes and the roots, the selection highlights the label only and shows only
// while the tree has the focus, long texts are drawn whole and scroll
// sideways, and a tooltip shows only where a label is cut off.
#include "testsupport.h"

#include "skin/tbsskinpagecontrol.h"
#include "skin/ttreeview.h"

#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>

namespace {

const QString kLong = "Channel With A Name Far Too Long For The Narrow Tree";

const QColor kLine(160, 160, 160);

}  // namespace

class TreeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;
    TTreeView* tree_ = nullptr;

    QTreeWidgetItem* Node(const QString& text) {
        return tree_->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    QImage Shot() { return tree_->viewport()->grab().toImage(); }

private slots:
    void init() {
        files_ = std::make_unique<FreshDataFiles>();
        WriteBytes(CataloguePath(), ("[Layer1]\r\nNews=\r\nSports=\r\nKids=\r\n[Layer2]\r\nBBC=News\r\n" + kLong +
                                     "=News\r\nMatch=Sports\r\n")
                                        .toStdString());
        form_ = std::make_unique<TForm1>();
        form_->findChild<TbsSkinPageControl*>("bsSkinPageControl1")->setCurrentIndex(1);
        tree_ = form_->findChild<TTreeView*>("TreeView1");
        QVERIFY(tree_);
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        files_.reset();
    }

    void linesJoinTheNodesAndTheRootsAndBoxesMarkTheParents() {
        tree_->expandItem(Node("News"));
        const int indent = tree_->indentation();
        QCOMPARE(indent, 19);
        const QRect news = tree_->visualItemRect(Node("News"));
        const QRect bbc = tree_->visualItemRect(Node("BBC"));
        const QRect kids = tree_->visualItemRect(Node("Kids"));
        const QImage img = Shot();
        auto dotsIn = [&](int x, int y0, int y1) {
            int dots = 0;
            for (int y = y0; y <= y1; ++y) dots += img.pixelColor(x, y) == kLine;
            return dots;
        };
        const int rootX = indent / 2, childX = indent + indent / 2;
        auto mid = [](const QRect& r) { return r.top() + r.height() / 2; };
        // The root line runs from the first root down past News's children to
        // the last root, dotted: every other pixel.
        const int rootDots = dotsIn(rootX, bbc.top(), bbc.bottom());
        QVERIFY2(rootDots >= bbc.height() / 2 - 1, qPrintable(QString::number(rootDots)));
        QVERIFY(dotsIn(rootX, mid(kids) + 1, kids.bottom()) == 0);  // none below the last
        // A child's line and its branch to the label.
        QVERIFY(dotsIn(childX, bbc.top(), mid(bbc)) >= 3);
        int across = 0;
        for (int x = childX; x < 2 * indent; ++x) across += img.pixelColor(x, mid(bbc)) == kLine;
        QVERIFY(across >= 3);
        // News has children: a boxed minus (open); Sports a boxed plus; Kids none.
        const QColor frame(145, 145, 145);
        QCOMPARE(img.pixelColor(rootX - 4, mid(news)), frame);
        QCOMPARE(img.pixelColor(rootX, mid(news)), QColor(0, 0, 0));
        QCOMPARE(img.pixelColor(rootX, mid(news) - 2), QColor(255, 255, 255));  // minus: no upright
        const QRect sports = tree_->visualItemRect(Node("Sports"));
        QCOMPARE(img.pixelColor(rootX, mid(sports) - 2), QColor(0, 0, 0));  // plus
        QVERIFY(img.pixelColor(rootX - 4, mid(kids)) != frame);
    }

    void theSelectionHighlightsTheLabelOnlyAndOnlyWithTheFocus() {
        form_->activateWindow();
        QTRY_VERIFY(form_->isActiveWindow());
        tree_->setFocus();
        QTRY_VERIFY(tree_->hasFocus());
        tree_->setCurrentItem(Node("Kids"));  // a category: no dialog
        const QRect row = tree_->visualItemRect(Node("Kids"));
        const QRect label = tree_->labelRect(Node("Kids"));
        QVERIFY(label.left() > row.left() + 16);                     // after the image
        QVERIFY(label.width() < 60 && label.right() < row.right());  // as wide as "Kids"
        const QColor highlight = tree_->palette().color(QPalette::Active, QPalette::Highlight);
        QImage img = Shot();
        const int y = label.top() + 1;
        QCOMPARE(img.pixelColor(label.left() + 1, y), highlight);
        QCOMPARE(img.pixelColor(label.right() - 1, y), highlight);
        QCOMPARE(img.pixelColor(label.right() + 4, y), QColor(255, 255, 255));  // right of the label
        QCOMPARE(img.pixelColor(2, y), QColor(255, 255, 255));                  // the indent
        QCOMPARE(img.pixelColor(row.left() + 2, y), QColor(255, 255, 255));     // under the image

        // Without the focus, no highlight at all.
        form_->findChild<QWidget*>("bsSkinPageControl1")->setFocus();
        QTRY_VERIFY(!tree_->hasFocus());
        img = Shot();
        QCOMPARE(img.pixelColor(label.left() + 1, y), QColor(255, 255, 255));
    }

    void longTextsAreDrawnWholeAndTheTreeScrollsSideways() {
        tree_->expandItem(Node("News"));
        QTRY_VERIFY(tree_->horizontalScrollBar()->maximum() > 0);
        QTRY_VERIFY(tree_->horizontalScrollBar()->isVisible());
        const QRect label = tree_->labelRect(Node(kLong));
        QVERIFY(label.width() >= tree_->fontMetrics().horizontalAdvance(kLong));
        QVERIFY(label.right() > tree_->viewport()->width());  // cut off by the view, not elided
        tree_->horizontalScrollBar()->setValue(tree_->horizontalScrollBar()->maximum());
        const QRect scrolled = tree_->labelRect(Node(kLong));
        QVERIFY(scrolled.right() <= tree_->viewport()->width());  // its end can be brought into view
        QVERIFY(scrolled.left() < label.left());
        // Short texts need no scrolling.
        tree_->collapseItem(Node("News"));
        QTRY_COMPARE(tree_->horizontalScrollBar()->maximum(), 0);
    }

    void aTooltipShowsOnlyWhereALabelIsCutOff_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("tip");
        QTest::newRow("long label, cut off") << kLong << true;
        QTest::newRow("short label") << "BBC" << false;
        QTest::newRow("category") << "News" << false;
    }
    void aTooltipShowsOnlyWhereALabelIsCutOff() {
        QFETCH(QString, node);
        QFETCH(bool, tip);
        tree_->expandItem(Node("News"));
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QRect label = tree_->labelRect(Node(node));
        const QPoint at(label.left() + 5, label.center().y());
        QHelpEvent help(QEvent::ToolTip, at, tree_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree_->viewport(), &help);
        if (tip) {
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), node);
        } else {
            QTest::qWait(200);
            QVERIFY(!QToolTip::isVisible());
        }
    }
};

int main(int argc, char** argv) { return RunGuiSuite<TreeTest>(argc, argv); }

#include "tree_test.moc"
