// Selecting a channel in the tree opens the offer dialog, modally, centred on
// the main window; its picture hands the offer link to the desktop's browser.
// On the real windows under Xvfb with real mouse and keyboard input; run on a
// bare display and under a window manager (Openbox).
#include "testsupport.h"
#include "xinput.h"

#include "app/unit2.h"
#include "player/twindowsmediaplayer.h"
#include "skin/tbsskinpagecontrol.h"
#include "skin/ttreeview.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <functional>

using XInput::Centre;
using XInput::ShowAndSettle;

namespace {

// Catalogue written before each test's form is made: the Layer1 keys are category nodes and each
// Layer2 entry names a channel and its category, so with the tree expanded the rows read News, BBC
// World, CNN Live, Sports, Match Day, Kids.
const char* const kCatalogue =
    "[Layer1]\r\nNews=\r\nSports=\r\nKids=\r\n"
    "[Layer2]\r\nBBC World=News\r\nCNN Live=News\r\nMatch Day=Sports\r\n";

// Searches only the window's direct children, so a nested widget with the same name is never
// returned; used on both the offer dialog and the main form, and gives null when there is none.
QAbstractButton* CloseButton(QWidget* window) {
    return window->findChild<QAbstractButton*>("CloseButton", Qt::FindDirectChildrenOnly);
}

// Turns the fake browser's recorded calls into a QStringList, in the order they were made, so
// QCOMPARE can print both sides when they differ.
QStringList Opened(const FakeBrowser& browser) {
    QStringList opened;
    for (const std::string& call : browser.opened()) opened << QString::fromStdString(call);
    return opened;
}

// Watches for offer dialogs: notes each one that shows (which node was
// selected, where the dialog is), lets a test act on it, then closes it by a
// click on its close button, as a user would.
class OfferWatcher : public QObject {
public:
    // node is the text of the tree's current item when the dialog showed; bounds is the frame as
    // the X server reports it, so window-manager placement is included.
    struct Seen {
        QString node;
        QRect bounds;
    };
    using Act = std::function<void(TForm2*)>;

    // Polls every 20 ms: the dialog runs its own modal loop, and the timer still fires inside it,
    // so check() gets to act on the dialog while the test's click or setCurrentItem call has not
    // yet returned. An empty act only records the dialog and closes it.
    OfferWatcher(QTreeWidget* tree, Act act = {}) : tree_(tree), act_(std::move(act)) {
        poll_.setInterval(20);
        connect(&poll_, &QTimer::timeout, this, [this] { check(); });
        poll_.start();
    }
    QList<Seen> seen;
    // Checked by tests that open the dialog with setCurrentItem, where a dialog that would not
    // close would otherwise be hidden by the direct close below.
    int unclosed = 0;  // dialogs the close button did not end
    QStringList nodes() const {
        QStringList n;
        for (const Seen& s : seen) n << s.node;
        return n;
    }

private:
    // Acts only on a modal TForm2 that has not been handled yet and is visible and exposed;
    // otherwise it returns and waits for the next tick. The poll is stopped while the dialog is
    // handled, because the waits below run nested event loops in which the timer would call
    // check() again.
    void check() {
        auto* offer = qobject_cast<TForm2*>(QApplication::activeModalWidget());
        if (!offer || offer == handled_ || !offer->isVisible() || !offer->windowHandle() ||
            !offer->windowHandle()->isExposed())
            return;
        poll_.stop();
        // handled_ is a QPointer, so it becomes null once that dialog is deleted and a later
        // dialog is never mistaken for one already seen.
        handled_ = offer;
        (void)QTest::qWaitFor([&] { return XInput::ServerPosition(offer) == offer->pos(); }, 5000);
        seen << Seen{tree_->currentItem() ? tree_->currentItem()->text(0) : QString(), XInput::ServerGeometry(offer)};
        if (act_) act_(offer);
        // The act may close or delete the dialog, so from here on it is reached only through a
        // guarded pointer.
        QPointer<TForm2> watched = offer;
        // Clicks only while this dialog is still the active modal widget; otherwise the click
        // would land on whatever is under that spot.
        if (watched == QApplication::activeModalWidget()) XInput::Click(Centre(CloseButton(offer)));
        if (!QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, 5000)) {
            ++unclosed;  // never leave a modal loop running
            watched->close();
        }
        // Polling resumes for the next dialog only once this one is gone or force-closed.
        poll_.start();
    }

    QTreeWidget* tree_;
    Act act_;
    QTimer poll_;
    QPointer<TForm2> handled_;
};

}  // namespace

// init() builds fresh data files and a new main form for each test, and cleanup() drops both, so
// no dialog, selection or window position carries over from one test to the next.
class OfferTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;
    TForm1& Form() { return *form_; }
    QTreeWidget* Tree() { return Form().findChild<QTreeWidget*>("TreeView1"); }
    // First exact match anywhere in the tree, or null when the text is not there.
    QTreeWidgetItem* Node(const QString& text) {
        const auto found = Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Global screen point at the centre of the node's label, so real X clicks land on the text
    // itself and not on the indentation or the expand arrow.
    QPoint NodeAt(const QString& text) {
        auto* tree = static_cast<TTreeView*>(Tree());
        return tree->viewport()->mapToGlobal(tree->labelRect(Node(text)).center());
    }
    // Where the dialog goes: centred by outer sizes, never left of or above 0.
    QPoint CentredOnForm() {
        // 292 x 339 is the dialog's outer size. Example: a 718 x 471 main window at (281,276)
        // gives (281+213, 276+66) = (494,342); at (-250,200), x = -37 is raised to 0.
        const QRect main = XInput::ServerGeometry(&Form());
        return {qMax(0, main.x() + (main.width() - 292) / 2), qMax(0, main.y() + (main.height() - 339) / 2)};
    }

private slots:
    void init() {
        App()->errorBoxHook = nullptr;
        files_ = std::make_unique<FreshDataFiles>();
        WriteBytes(CataloguePath(), kCatalogue);
        form_ = std::make_unique<TForm1>();
        // Page 1 is the one that holds the tree; expanding every node makes each channel row
        // clickable by NodeAt.
        Form().findChild<TbsSkinPageControl*>("bsSkinPageControl1")->setCurrentIndex(1);
        Tree()->expandAll();
        QVERIFY(ShowAndSettle(form_.get()));
    }

    void cleanup() {
        // The form goes before its data files, and the pointer is parked in the corner so that it
        // does not rest over the next test's widgets.
        form_.reset();
        files_.reset();
        XInput::MoveTo({5, 5});
    }

    // The act drags each dialog away by a point near its top-left corner, so the second dialog
    // also checks that a moved dialog's place is not reused.
    void aChannelNodeOpensTheDialogACategoryNodeDoesNot() {
        OfferWatcher watcher(Tree(), [](TForm2* offer) {
            // Moved away: the next one is centred all the same.
            const QPoint grip = offer->mapToGlobal(QPoint(60, 12));
            XInput::Drag(grip, grip + QPoint(70, 50));
        });
        XInput::Click(NodeAt("News"));
        XInput::Settle(300);
        QCOMPARE(Tree()->currentItem()->text(0), QString("News"));
        QCOMPARE(watcher.nodes(), QStringList());

        XInput::Click(NodeAt("BBC World"));
        QTRY_COMPARE(watcher.nodes(), QStringList({"BBC World"}));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(watcher.seen[0].bounds, QRect(CentredOnForm(), QSize(292, 339)));
        // Once closed, the dialog is no longer a child of the form.
        QCOMPARE(Form().findChildren<TForm2*>().size(), 0);  // freed once closed
        QTRY_VERIFY(Form().isActiveWindow());                // the main window is active again

        // The selected node again: nothing.
        XInput::Click(NodeAt("BBC World"));
        // Clicking the node that is already selected opens nothing, because the selection does not
        // change.
        XInput::Settle(300);
        QCOMPARE(watcher.nodes(), QStringList({"BBC World"}));

        // Another node, then a channel: a fresh dialog, centred again.
        XInput::Click(NodeAt("Kids"));
        XInput::Click(NodeAt("CNN Live"));
        QTRY_COMPARE(watcher.nodes(), QStringList({"BBC World", "CNN Live"}));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(watcher.seen[1].bounds, QRect(CentredOnForm(), QSize(292, 339)));
        QCOMPARE(Tree()->currentItem()->text(0), QString("CNN Live"));  // the selection outlives the dialog
    }

    // Five Down presses from News pass BBC World, CNN Live, Sports and Match Day and end on Kids;
    // each channel passed opens one dialog. Two Up presses go back through Match Day to Sports,
    // and Match Day counts a second time.
    void arrowKeysOpenItForEveryChannelReached() {
        OfferWatcher watcher(Tree());
        XInput::Click(NodeAt("News"));
        QTRY_VERIFY(Tree()->hasFocus());
        for (int i = 0; i < 5; ++i) XInput::Key(XInput::kDown);
        QTRY_COMPARE(Tree()->currentItem()->text(0), QString("Kids"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(watcher.nodes(), QStringList({"BBC World", "CNN Live", "Match Day"}));
        for (int i = 0; i < 2; ++i) XInput::Key(XInput::kUp);
        QTRY_COMPARE(Tree()->currentItem()->text(0), QString("Sports"));
        QCOMPARE(watcher.nodes(), QStringList({"BBC World", "CNN Live", "Match Day", "Match Day"}));
    }

    // With the 718 x 471 form the expected corner is (x+213, y+66), each clamped at 0: (494,342),
    // (0,266), (0,0) and (713,666), the last then moved up by a window manager.
    void centredOnTheMainWindowNeverAboveOrLeftOfTheDesktop_data() {
        QTest::addColumn<QPoint>("main");
        QTest::newRow("centred") << QPoint(281, 276);
        QTest::newRow("left clamped") << QPoint(-250, 200);
        QTest::newRow("left and top clamped") << QPoint(-300, -250);
        QTest::newRow("partly below the screen") << QPoint(500, 600);
    }
    void centredOnTheMainWindowNeverAboveOrLeftOfTheDesktop() {
        QFETCH(QPoint, main);
        Form().move(main);
        QVERIFY(QTest::qWaitFor([&] { return XInput::ServerPosition(&Form()) == main; }, 5000));
        OfferWatcher watcher(Tree());
        // The dialog opens and closes inside this call, so the watcher has already handled it and
        // no QTRY is needed.
        Tree()->setCurrentItem(Node("Match Day"));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.unclosed, 0);
        QPoint expected(qMax(0, main.x() + 213), qMax(0, main.y() + 66));
        if (XInput::WindowManagerRuns()) {
            // A window manager keeps a new window inside the work area.
            const QRect workArea = Form().screen()->availableGeometry();
            // QRect::bottom() is inclusive, so bottom()+1 is the first row below the work area,
            // and a dialog 339 high can start at most that far above it.
            expected.ry() = qMin(expected.y(), workArea.bottom() + 1 - 339);
        }
        QCOMPARE(watcher.seen[0].bounds, QRect(expected, QSize(292, 339)));
    }

    // Three clicks at (0,0), (20,30) and (40,60) from the picture's centre, then Escape; each
    // click must reach the browser and leave the dialog open.
    void everyClickOnThePictureHandsTheLinkOnAndTheDialogStays() {
        FakeBrowser browser;
        QList<bool> openAfterClick;
        bool openAfterEsc = false;
        QString cursor;
        OfferWatcher watcher(Tree(), [&](TForm2* offer) {
            auto* picture = offer->findChild<QAbstractButton*>("Image1");
            cursor = picture->cursor().shape() == Qt::PointingHandCursor ? "hand" : "other";
            for (int i = 0; i < 3; ++i) {
                XInput::Click(Centre(picture) + QPoint(i * 20, i * 30));
                openAfterClick << offer->isVisible();
            }
            XInput::Key(XInput::kEscape);
            openAfterEsc = offer->isVisible();
        });
        XInput::Click(NodeAt("Match Day"));
        QTRY_COMPARE(watcher.seen.size(), 1);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(browser.waitForCalls(3));
        // After the three expected calls, waits a while longer so that a fourth, surplus call
        // would also show up.
        QTest::qWait(300);  // and no more
        const QString offerLink = TForm2::OfferLink;
        QCOMPARE(Opened(browser), QStringList({offerLink, offerLink, offerLink}));
        const QUrl link(offerLink);
        QCOMPARE(link.scheme(), QString("http"));
        QVERIFY(!link.host().isEmpty());
        QVERIFY(link.path().isEmpty() && link.query().isEmpty());
        QCOMPARE(openAfterClick, QList<bool>({true, true, true}));
        QVERIFY(openAfterEsc);  // only the title bar closes it
        QCOMPARE(cursor, QString("hand"));
    }

    // Bytes 12-15 are the IHDR chunk type; width and height follow as big-endian 32-bit values at
    // 16 and 20, then bit depth at 24 and colour type at 25.
    void thePictureIsOurs24BitsDrawnUnscaledAndCutAtTheClientArea() {
        QFile file(":/images/offer.png");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray png = file.readAll();
        // The header: 289 x 306 pixels, 8 bits per channel, colour type 2 (RGB): 24 bits a pixel.
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        auto be32 = [&](int at) {
            // Each byte is cast to uchar before shifting, so a byte of 0x80 or more is not
            // sign-extended.
            return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) | uchar(png[at + 3]);
        };
        QCOMPARE(be32(16), 289);
        QCOMPARE(be32(20), 306);
        QCOMPARE(int(png[24]), 8);
        QCOMPARE(int(png[25]), 2);

        FakeBrowser browser;
        QImage shown;
        QRect bounds;
        QString name;
        OfferWatcher watcher(Tree(), [&](TForm2* offer) {
            auto* picture = offer->findChild<QAbstractButton*>("Image1");
            bounds = picture->geometry();
            // Both images are converted to RGB32 so that pixel() values are compared in one
            // format.
            shown = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
            name = iface->text(QAccessible::Name);
            QCOMPARE(iface->role(), QAccessible::Button);
            // Pressing through the accessibility action must also hand the link on; the act waits
            // for that call before the dialog is closed.
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            (void)browser.waitForCalls(1);
        });
        Tree()->setCurrentItem(Node("BBC World"));
        QCOMPARE(watcher.seen.size(), 1);
        // 286 = 289 - 3: the picture's client area is three columns narrower than the image.
        QCOMPARE(bounds, QRect(3, 30, 286, 306));
        const QImage picture = QImage(":/images/offer.png").convertToFormat(QImage::Format_RGB32);
        // Top-left anchored, unscaled, the last 3 columns cut off.
        QCOMPARE(shown.size(), QSize(286, 306));
        // Stops at the first differing pixel and names it.
        for (int y = 0; y < 306; ++y)
            for (int x = 0; x < 286; ++x)
                if (shown.pixel(x, y) != picture.pixel(x, y)) QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        QCOMPARE(name, QString("Open the offer in your web browser"));
        QVERIFY(browser.waitForCalls(1));
        QCOMPARE(Opened(browser), QStringList({TForm2::OfferLink}));
    }

    void theMainWindowTakesNoInputWhileItIsOpen() {
        auto* tabs = Form().findChild<TbsSkinPageControl*>("bsSkinPageControl1");
        // Starting at true, each flag fails the checks below unless the act ran and found the
        // window unchanged.
        bool tabChanged = true, maximised = true, closed = true;
        OfferWatcher watcher(Tree(), [&](TForm2*) {
            // The demo tab's caption, the window's own buttons.
            XInput::Click(tabs->tabBar()->mapToGlobal(tabs->tabBar()->tabRect(0).center()));
            XInput::Click(Centre(Form().findChild<QAbstractButton*>("MaximizeButton")));
            XInput::Click(Centre(CloseButton(&Form())));
            XInput::Settle(300);
            tabChanged = tabs->currentIndex() != 1;
            // 718 x 471 is the form's normal size; any other size means the maximise click got
            // through.
            maximised = Form().geometry().size() != QSize(718, 471);
            closed = !Form().isVisible();
        });
        XInput::Click(NodeAt("CNN Live"));
        QTRY_COMPARE(watcher.seen.size(), 1);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(!tabChanged);
        QVERIFY(!maximised);
        QVERIFY(!closed);
        // Afterwards it does.
        XInput::Click(tabs->tabBar()->mapToGlobal(tabs->tabBar()->tabRect(0).center()));
        QTRY_COMPARE(tabs->currentIndex(), 0);
    }

    void theTickerAndTheHideKeyGoOnWhileItIsOpen() {
        auto* timer = Form().findChild<QTimer*>("Timer1");
        // A 100 ms interval lets three ticks arrive within the dialog's lifetime.
        timer->setInterval(100);
        QSignalSpy ticks(timer, &QTimer::timeout);
        bool hidden = false, dialogStayed = false, shownAgain = false;
        int ticksWhileOpen = 0;
        OfferWatcher watcher(Tree(), [&](TForm2* offer) {
            const int before = int(ticks.count());
            (void)QTest::qWaitFor([&] { return ticks.count() >= before + 3; }, 5000);
            ticksWhileOpen = int(ticks.count()) - before;
            // The first Home must hide the main window while the dialog stays exposed, and the
            // second must show the main window again.
            XInput::Key(XInput::kHome);
            hidden = QTest::qWaitFor([&] { return !Form().isVisible(); }, 5000);
            XInput::Settle(300);
            dialogStayed = offer->isVisible() && offer->windowHandle()->isExposed();
            XInput::Key(XInput::kHome);
            shownAgain = QTest::qWaitFor([&] { return Form().isVisible(); }, 5000);
        });
        Tree()->setCurrentItem(Node("Match Day"));
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY(ticksWhileOpen >= 3);
        QVERIFY(hidden);
        QVERIFY(dialogStayed);
        QVERIFY(shownAgain);
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<OfferTest>(argc, argv);
}

#include "offer_test.moc"
