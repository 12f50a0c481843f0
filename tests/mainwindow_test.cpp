// The main window under Xvfb: start-up, catalogue tree, layout, start page,
// ticker and error box, on real files and the real browser engine.
#include "testsupport.h"

#include "app/tedit.h"
#include "browser/tembeddedwb.h"
#include "platform/shell.h"
#include "player/twindowsmediaplayer.h"
#include "skin/tbsskinpagecontrol.h"
#include "storage/inifile.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDirIterator>
#include <QEnterEvent>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>

namespace {

// Tests compare the written promotion file's keys with this list in order, and index into it to
// predict the ticker: on a first run the ticker shows index 1 first, not index 0.
const std::vector<std::string> kDefaultLabels = {
    "Watch TV on Your PC", "Free Movies Online",    "Live Sports Anywhere",   "HD Films on Demand",
    "Your PC Is Your TV",  "Stream 1000+ Channels", "Cinema at Home Tonight",
};

// The exact bytes a first run writes, CRLF line ends included: one [Layer1] section whose fifteen
// keys have empty values, in the order the tree is expected to list them.
const char* const kDefaultCatalogue =
    "[Layer1]\r\nNew Channels=\r\nBusiness News=\r\nEducational=\r\nEntertainment=\r\nGovernment=\r\n"
    "Sports=\r\nKids=\r\nLifestyle=\r\nMovies=\r\nMusic=\r\nNews (Live)=\r\nNews (Vod)=\r\nWeather=\r\n"
    "Shopping=\r\nWebcam Streams=\r\n";

// Collects the column-0 text of each top-level item in order, so one QCOMPARE can check a whole
// level; an empty tree gives an empty list.
QStringList TopLevelTexts(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Only direct children are visited; grandchildren are not included.
QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

// Waits until the start page has loaded and shows its welcome heading.
bool WaitForStartPage(TEmbeddedWB* browser);

// runJavaScript answers only through a callback, so this spins the event loop until the callback
// has stored the result. If no answer comes within 10 seconds it returns an invalid QVariant,
// which converts to false, 0 or an empty string, so the caller's comparison fails instead of
// hanging.
QVariant RunJs(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    // qWaitFor processes events while it polls, and that is what lets the callback run at all.
    if (!QTest::qWaitFor([&] { return done; }, 10000)) return QVariant();
    return result;
}

// Polls for up to 30 seconds. The page must have finished loading and must also hold an element
// with id 'welcome'. Each poll starts a fresh RunJs, so a single poll can itself wait up to 10
// seconds.
bool WaitForStartPage(TEmbeddedWB* browser) {
    return QTest::qWaitFor(
        [&] {
            return !browser->page()->isLoading() &&
                   RunJs(browser->page(), "!!document.getElementById('welcome')").toBool();
        },
        30000);
}

}  // namespace

// init and cleanup set the fixture up and tear it down around every slot, so data files and the
// form never carry over from one test to the next. The private helpers only forward to the
// fixture.
class MainWindowTest : public QObject {
    Q_OBJECT

    MainWindowFixture f_;
    TForm1& Form() { return f_.form(); }
    // Tests that prepare their own data files write them before calling this, because start-up
    // reads them here. They check the results after it returns.
    void MakeForm() { f_.form(); }  // start-up runs here
    bool ShowForm() { return f_.showForm(); }
    FreshDataFiles& Files() { return f_.files(); }
    // Finds a child of the form by object name and type. Tests use the object names the form gives
    // its widgets.
    template <typename T = QWidget>
    T* Component(const char* name) {
        return f_.component<T>(name);
    }

private slots:
    void init() { f_.setUp(); }
    void cleanup() { f_.tearDown(); }

    void firstRunWritesBothDefaultFilesAndShowsTheCategories() {
        MakeForm();
        QCOMPARE(ReadBytes(CataloguePath()), std::string(kDefaultCatalogue));
        QCOMPARE(TIniFile(Files().promotionPath()).ListKeys("VizID ADS"), kDefaultLabels);
        // rfind with position 0 can only match at the start, so this is a prefix test.
        for (const auto& label : kDefaultLabels)
            QVERIFY(TIniFile(Files().promotionPath()).ReadEntry("VizID ADS", label, "").rfind("http://", 0) == 0);
        // FTempPath is read as a C string and must be the fixture's temp directory followed by a
        // slash.
        QCOMPARE(std::string(Form().FTempPath.data()), Files().tmp.path().toStdString() + "/");

        QTreeWidget* tree = Component<QTreeWidget>("TreeView1");
        QCOMPARE(TopLevelTexts(tree),
                 QStringList({"New Channels", "Business News", "Educational", "Entertainment", "Government", "Sports",
                              "Kids", "Lifestyle", "Movies", "Music", "News (Live)", "News (Vod)", "Weather",
                              "Shopping", "Webcam Streams"}));
        // The default catalogue has no [Layer2] section, so no category gets children.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) QCOMPARE(tree->topLevelItem(i)->childCount(), 0);
    }

    // Files that already exist must come through start-up unchanged. The tree is built from them:
    // Layer1 keys become categories in file order, and each Layer2 key becomes a channel under the
    // category its value names.
    void secondRunLeavesTheFilesAndShowsChannelsUnderTheirCategories() {
        const std::string catalogue =
            "[Layer1]\r\nNews (Live)=\r\nMovies=\r\nnews (live)=\r\n"
            "[Layer2]\r\nA=News (Live)\r\nFilm One=Movies\r\nLower=news (live)x\r\nlower=news (live)\r\n"
            "Movies=Movies\r\nB=News (Live)\r\nStray=Nowhere\r\n";
        const std::string promotions = "[VizID ADS]\r\nOnly One=http://one.example\r\n";
        WriteBytes(CataloguePath(), catalogue);
        WriteBytes(Files().promotionPath(), promotions);
        MakeForm();
        QCOMPARE(ReadBytes(CataloguePath()), catalogue);
        QCOMPARE(ReadBytes(Files().promotionPath()), promotions);

        QTreeWidget* tree = Component<QTreeWidget>("TreeView1");
        // "news (live)" is listed as a category of its own; the values match
        // category names exactly, letter case included.
        QCOMPARE(TopLevelTexts(tree), QStringList({"News (Live)", "Movies", "news (live)"}));
        // "A" and "B" keep their file order even with other entries between them. "Stray" names no
        // category and appears nowhere.
        QCOMPARE(ChildTexts(tree->topLevelItem(0)), QStringList({"A", "B"}));
        // A channel may share its name with a category ("Movies=Movies") and is still listed as a
        // child.
        QCOMPARE(ChildTexts(tree->topLevelItem(1)), QStringList({"Film One", "Movies"}));
        // "lower" is listed, but reads as the same key as "Lower" (the first
        // wins), whose value names no category: neither is shown.
        QCOMPARE(ChildTexts(tree->topLevelItem(2)), QStringList());
    }

    void everyNodeShowsTheTelevisionImage() {
        WriteBytes(CataloguePath(), "[Layer1]\r\nSports=\r\n[Layer2]\r\nMatch=Sports\r\n");
        QVERIFY(ShowForm());
        QTreeWidget* tree = Component<QTreeWidget>("TreeView1");
        // Makes sure the resource exists, so the image comparison below cannot pass by comparing
        // two null images.
        QVERIFY(!QImage(":/images/tv16.png").isNull());
        QVERIFY(!Form().ImageList1.isNull());
        tree->expandAll();
        // Selecting the channel opens the offer dialog: close it once it shows.
        QTimer::singleShot(0, [] {
            if (QWidget* offer = QApplication::activeModalWidget()) offer->close();
        });
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QVERIFY(!QApplication::activeModalWidget());
        for (QTreeWidgetItem* item : {tree->topLevelItem(0), tree->topLevelItem(0)->child(0)}) {
            // Equal cache keys show the item holds the very icon of ImageList1, not just a
            // lookalike. The pixmap comparison then checks what it paints in the Selected mode at
            // 16x16.
            QCOMPARE(item->icon(0).cacheKey(), Form().ImageList1.cacheKey());
            QCOMPARE(item->icon(0).pixmap(16, 16, QIcon::Selected).toImage(), QPixmap(":/images/tv16.png").toImage());
        }
    }

    // A directory created at the catalogue path makes writing the file fail. The box must name the
    // path, and start-up must stop before the tree, the promotion file and the browser.
    void catalogueThatCannotBeWrittenShowsTheErrorBoxAndTheProgramRunsOn() {
        QVERIFY(QDir().mkpath(QString::fromStdString(CataloguePath())));  // a directory stands at the path
        QString boxText, boxTitle;
        QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
        // The real, modal error box: read it and press OK.
        QTimer::singleShot(200, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    boxText = box->text();
                    boxTitle = box->windowTitle();
                    boxIcon = box->icon();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        MakeForm();
        QCOMPARE(boxText, QString::fromStdString("Unable to write to " + CataloguePath() + "."));
        QCOMPARE(boxTitle, QString("Kelvora 2012"));
        QCOMPARE(boxIcon, QMessageBox::Critical);
        // The rest of start-up was skipped, and the window still works.
        QCOMPARE(Component<QTreeWidget>("TreeView1")->topLevelItemCount(), 0);
        QVERIFY(!ProfileFileExists(Files().promotionPath()));
        QVERIFY(Component<TEmbeddedWB>("EmbeddedWB2")->navigatedTo().isEmpty());
        QVERIFY(ShowForm());
        // removeRecursively is needed because a file removal would not delete a directory.
        QDir(QString::fromStdString(CataloguePath())).removeRecursively();
    }

    // This failure comes later in start-up. The tree already holds the 15 default categories, yet
    // the start page is never requested, so start-up ends between the tree and the browser.
    void promotionFileThatCannotBeWrittenEndsStartUpAfterTheTree() {
        QVERIFY(QDir().mkpath(QString::fromStdString(Files().promotionPath())));
        QStringList boxes;
        // The hook records each error text in place of a real box, so no timer is needed to
        // dismiss one.
        App()->errorBoxHook = [&](const QString& text) { boxes << text; };
        MakeForm();
        QCOMPARE(boxes, QStringList(QString::fromStdString("Unable to write to " + Files().promotionPath() + ".")));
        QCOMPARE(Component<QTreeWidget>("TreeView1")->topLevelItemCount(), 15);
        QVERIFY(Component<TEmbeddedWB>("EmbeddedWB2")->navigatedTo().isEmpty());
    }

    // The throwing slot runs beside the form's own handler on the same timer. The 10 ms interval
    // makes the test quick.
    void anErrorThatReachesQtIsStillCaughtByTheLastNet() {
        MakeForm();
        QStringList boxes;
        App()->errorBoxHook = [&](const QString& text) { boxes << text; };
        // A slot bound without the handler boundary: notify() catches it.
        QObject::connect(Component<QTimer>("Timer1"), &QTimer::timeout, &Form(),
                         [] { throw Exception("Ticker failed"); });
        Component<QTimer>("Timer1")->setInterval(10);
        // Two or more boxes show the timer kept firing after the first exception was caught.
        QTRY_VERIFY_WITH_TIMEOUT(boxes.size() >= 2, 5000);  // the timer keeps its schedule
        QCOMPARE(boxes.first(), QString("Ticker failed."));
        // The ticker's non-empty text proves the form's own Timer1Timer connection also ran.
        QVERIFY(!Component<TEdit>("Edit1")->text().isEmpty());  // Timer1Timer itself still ran
    }

    // The client area is the outer 718x471 minus 3 px on each side and 30 px at the top: 712x438.
    // The window is centred on the virtual desktop with integer halves; on a 1024x768 desktop the
    // top-left is (153, 148), since (768-471)/2 is 148.5 and rounds down.
    void layoutAtStart() {
        QVERIFY(ShowForm());
        // The outer size; the client area lies inside the title bar and borders.
        QCOMPARE(Form().size(), QSize(718, 471));
        QCOMPARE(Form().contentsRect(), QRect(3, 30, 712, 438));
        const QRect desktop = Form().screen()->virtualGeometry();
        QCOMPARE(Form().frameGeometry().topLeft(), QPoint((desktop.width() - Form().frameGeometry().width()) / 2,
                                                          (desktop.height() - Form().frameGeometry().height()) / 2));
        QCOMPARE(Form().windowTitle(), QString("Kelvora 2012 Demo"));
        QVERIFY(Component("Splitter1")->isHidden());
        // Panel2 takes the left 201 px of the client area. That leaves 712-201 = 511 px for
        // bsSkinPanel1, which starts at x = 3+201 = 204.
        QCOMPARE(Component("Panel2")->geometry(), QRect(3, 30, 201, 438));
        // At x = -1 and 202 px wide, the page control's left border falls outside Panel2.
        QCOMPARE(Component<TbsSkinPageControl>("bsSkinPageControl1")->geometry(), QRect(-1, 0, 202, 438));
        QCOMPARE(Component<TbsSkinPageControl>("bsSkinPageControl1")->currentPage(), Component("bsSkinTabSheet1"));
        QCOMPARE(Component<TbsSkinPageControl>("bsSkinPageControl1")->tabBar()->tabText(0),
                 QString("  Demo Channel  "));
        QCOMPARE(Component<TbsSkinPageControl>("bsSkinPageControl1")->tabBar()->tabText(1), QString("  VIP Channel  "));
        const QSize page = Component("bsSkinTabSheet1")->size();
        // A tab sheet is the control's 438 px minus the tab row and 1 more pixel.
        QCOMPARE(page, QSize(200, 438 - TbsSkinPageControl::kTabHeight - 1));
        // Splitter2 is a 1-px strip at the top of the sheet, and bsSkinPanel2 fills the rest below
        // it.
        QCOMPARE(Component("Splitter2")->geometry(), QRect(0, 0, 200, 1));
        QCOMPARE(Component("bsSkinPanel2")->geometry(), QRect(0, 1, 200, page.height() - 1));
        // The buttons stand 40 px apart from 18 on, except the last, which sits 41 px below the
        // ninth.
        const int tops[] = {18, 58, 98, 138, 178, 218, 258, 298, 338, 379};
        const char* captions[] = {"Live Sports TV",   "Bloomberg",  "DW TV Europe", "Cartooons", "TV Guranga",
                                  "Wildlife Channel", "Labelle TV", "24 TV Live",   "Sky News",  "ReelGood TV"};
        for (int i = 0; i < 10; ++i) {
            auto* b = Form().findChild<QAbstractButton*>(QString("bsSkinSpeedButton%1").arg(i + 1));
            QCOMPARE(b->geometry(), QRect(20, tops[i], 160, 25));
            QCOMPARE(b->text(), QString(captions[i]));
            QCOMPARE(b->parentWidget(), Component("bsSkinPanel2"));
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(Component("Splitter2")->cursor().shape(), Qt::SplitVCursor);
        // TreeView1 sits on the second page, so that page is made current before the tree is
        // measured.
        Component<TbsSkinPageControl>("bsSkinPageControl1")->setCurrentIndex(1);
        QCOMPARE(Component<QTreeWidget>("TreeView1")->geometry(), QRect(1, 1, 198, page.height() - 3));
        QCOMPARE(Component("bsSkinPanel1")->geometry(), QRect(204, 30, 511, 438));
        // The browser and the player both fill bsSkinPanel1 inside its 1-px frame: 511-2 = 509 and
        // 438-2 = 436.
        QCOMPARE(Component<TEmbeddedWB>("EmbeddedWB2")->geometry(), QRect(1, 1, 509, 436));
        QVERIFY(Component<TEmbeddedWB>("EmbeddedWB2")->isVisible());
        QVERIFY(Component("WindowsMediaPlayer1")->isHidden());
        QCOMPARE(Component("WindowsMediaPlayer1")->geometry(), QRect(1, 1, 509, 436));
        QVERIFY(Component<TEdit>("Edit1")->isHidden());
        QCOMPARE(Component<TEdit>("Edit1")->geometry(), QRect(311, 375, 120, 15));
        QCOMPARE(Component<TEdit>("Edit1")->cursor().shape(), Qt::PointingHandCursor);
        // Stacking in the content area: browser, player, ticker.
        const QObjectList& kids = Component("bsSkinPanel1")->children();
        // Qt paints later siblings over earlier ones, so this child order puts the ticker above
        // the player and the player above the browser.
        QVERIFY(kids.indexOf(Component<TEmbeddedWB>("EmbeddedWB2")) < kids.indexOf(Component("WindowsMediaPlayer1")));
        QVERIFY(kids.indexOf(Component("WindowsMediaPlayer1")) < kids.indexOf(Component<TEdit>("Edit1")));
    }

    void panelsAndDemoButtonsPaintTheirSkinColours() {
        QVERIFY(ShowForm());
        const QImage panel = Component("bsSkinPanel2")->grab().toImage();
        QCOMPARE(panel.pixelColor(5, 5), QColor(244, 244, 244));
        const QImage content = Component("bsSkinPanel1")->grab().toImage();
        // Pixel x = 0 lies on the panel's frame, not its face.
        QCOMPARE(content.pixelColor(0, 200), QColor(72, 92, 116));  // its 1-pixel blue-grey frame
        QCOMPARE(Component("Splitter2")->grab().toImage().pixelColor(10, 0), QColor(0, 0, 0));

        auto* button = Form().findChild<QAbstractButton*>("bsSkinSpeedButton1");
        auto faceAndFrame = [button] {
            const QImage img = button->grab().toImage();
            return std::make_pair(img.pixelColor(3, 3), img.pixelColor(0, 12));
        };
        QCOMPARE(faceAndFrame(), std::make_pair(QColor(240, 240, 240), QColor(160, 160, 160)));
        // A synthetic enter event gives the button its hover look without moving the real pointer.
        // setDown then gives the pressed look, and the frame colour stays the same in both states.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        QCOMPARE(faceAndFrame(), std::make_pair(QColor(182, 189, 210), QColor(0, 0, 128)));
        button->setDown(true);
        QCOMPARE(faceAndFrame(), std::make_pair(QColor(133, 146, 181), QColor(0, 0, 128)));
    }

    // Growing must stretch the panels while the buttons and the left width stay put. Restoring
    // must bring back the same position without centring the window again.
    void layoutAfterGrowing() {
        QVERIFY(ShowForm());
        const QPoint placed = Form().pos();
        // Maximising is the one way the window grows.
        Form().findChild<QAbstractButton*>("MaximizeButton")->click();
        const QSize outer = Form().screen()->availableGeometry().size();
        // QTRY is used because the window system applies the maximised size asynchronously.
        QTRY_COMPARE(Form().size(), outer);
        // These margins mirror the ones at the start size: 718-712 = 6 and 471-438 = 33.
        const int w = outer.width() - 6, h = outer.height() - 33;  // the client area
        // Guards that the screen really is larger than the start size, so the checks below test
        // growth.
        QVERIFY(w > 712 && h > 438);
        QCOMPARE(Component("Panel2")->geometry(), QRect(3, 30, 201, h));
        QCOMPARE(Component<TbsSkinPageControl>("bsSkinPageControl1")->geometry(), QRect(-1, 0, 202, h));
        // The last button keeps its start geometry: buttons do not move when the window grows.
        QCOMPARE(Form().findChild<QAbstractButton*>("bsSkinSpeedButton10")->geometry(), QRect(20, 379, 160, 25));
        Component<TbsSkinPageControl>("bsSkinPageControl1")->setCurrentIndex(1);
        const QSize page = Component("bsSkinTabSheet2")->size();
        QCOMPARE(page.height(), h - TbsSkinPageControl::kTabHeight - 1);
        QCOMPARE(Component<QTreeWidget>("TreeView1")->geometry(), QRect(1, 1, page.width() - 2, page.height() - 3));
        // Panel2 keeps its 201 px. On a screen 1024 px wide, w is 1018 and the content width is
        // 817.
        const int content = w - 201;
        QCOMPARE(Component("bsSkinPanel1")->geometry(), QRect(204, 30, content, h));
        QCOMPARE(Component<TEmbeddedWB>("EmbeddedWB2")->geometry(), QRect(1, 1, content - 2, h - 2));
        // The ticker keeps 80 px from the right edge and 48 px from the bottom.
        QCOMPARE(Component<TEdit>("Edit1")->geometry(), QRect(content - 120 - 80, h - 15 - 48, 120, 15));
        // Restored, it is back where it was: never centred again.
        Form().findChild<QAbstractButton*>("MaximizeButton")->click();
        QTRY_COMPARE(Form().size(), QSize(718, 471));
        QCOMPARE(Form().pos(), placed);
    }

    void startPageLoadsFromTheContentServer() {
        MakeForm();
        Form().show();
        TEmbeddedWB* browser = Component<TEmbeddedWB>("EmbeddedWB2");
        // The address is requested during start-up, before anything has loaded.
        QCOMPARE(browser->navigatedTo(), TForm1::StartPageAddress());
        // No events have been processed since show(), so loadFinished is still to come when the
        // spy starts listening.
        QSignalSpy finished(browser, &QWebEngineView::loadFinished);
        QVERIFY(finished.wait(30000));
        // first().first() is the ok flag of the first emission.
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(browser->url(), QUrl(TForm1::StartPageAddress()));
        QCOMPARE(RunJs(browser->page(), "document.getElementById('welcome').textContent").toString(),
                 QString("Welcome to Kelvora 2012"));
        QCOMPARE(RunJs(browser->page(), "document.images[0].complete && document.images[0].naturalWidth > 0").toBool(),
                 true);

        // A page can open no window, and a script error stops nothing.
        const int windows = QApplication::topLevelWidgets().size();
        QCOMPARE(RunJs(browser->page(), "window.open('about:blank') === null").toBool(), true);
        RunJs(browser->page(),
              "setTimeout(() => { throw new Error('broken'); }, 0);"
              "setTimeout(() => { window.after = 42; }, 50);");
        // window.after only becomes 42 if page timers still run after the first timer threw.
        QTRY_COMPARE(RunJs(browser->page(), "window.after").toInt(), 42);
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    }

    // The page records each non-modifier keydown as letters for Ctrl, Shift and Alt followed by
    // the key. The expected "CSn,CAn,Cm,x" lacks a bare "Cn", so plain Ctrl+N never reaches the
    // page while every other chord does.
    void ctrlNIsSwallowedOtherShortcutsReachThePage() {
        QVERIFY(ShowForm());
        TEmbeddedWB* browser = Component<TEmbeddedWB>("EmbeddedWB2");
        QVERIFY(WaitForStartPage(browser));
        QVERIFY(browser->focusProxy());
        RunJs(browser->page(),
              "window.keys = []; document.addEventListener('keydown', e => {"
              "  if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;"
              "  keys.push((e.ctrlKey ? 'C' : '') + (e.shiftKey ? 'S' : '') + (e.altKey ? 'A' : '') + "
              "e.key.toLowerCase());"
              "});");
        // Keys go to the focus proxy, the widget that actually takes input for the view.
        QWidget* target = browser->focusProxy();
        Form().activateWindow();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_X);
        QTRY_COMPARE_WITH_TIMEOUT(RunJs(browser->page(), "keys.join(',')").toString(), QString("CSn,CAn,Cm,x"), 10000);
    }

    // Timer1Timer is called directly instead of waiting through 6-second intervals. Seven labels
    // and a start at index 1 give 1 to 6, a wrap to 0, then 1 and 2.
    void tickerStepsThroughTheLabelsInFileOrder() {
        MakeForm();
        QVERIFY(Component<QTimer>("Timer1")->isActive());
        QCOMPARE(Component<QTimer>("Timer1")->interval(), 6000);
        QCOMPARE(Component<TEdit>("Edit1")->text(), QString());
        QStringList shown;
        for (int i = 0; i < 9; ++i) {
            Form().Timer1Timer();
            shown << Component<TEdit>("Edit1")->text();
        }
        QStringList expected;
        for (int i : {1, 2, 3, 4, 5, 6, 0, 1, 2}) expected << QString::fromStdString(kDefaultLabels[size_t(i)]);
        QCOMPARE(shown, expected);
    }

    // The trace fits this rule: the next label follows the shown one, and if the shown label is
    // missing the next is index (n+1) mod n. With n = 3 that is 4 mod 3 = 1, "B". With A, C, D it
    // is 1 again, "C". An empty ticker on a first run follows the same rule.
    void tickerReadsTheFileAfreshAtEveryStep() {
        WriteBytes(Files().promotionPath(), "[VizID ADS]\r\nSolo=http://solo.example\r\n");
        MakeForm();
        TEdit* ticker = Component<TEdit>("Edit1");
        Form().Timer1Timer();
        QCOMPARE(ticker->text(), QString("Solo"));
        Form().Timer1Timer();
        QCOMPARE(ticker->text(), QString("Solo"));

        WriteBytes(Files().promotionPath(), "[VizID ADS]\r\nA=http://a\r\nB=http://b\r\nC=http://c\r\n");
        Form().Timer1Timer();  // "Solo" is gone: position (n + 1) mod n
        QCOMPARE(ticker->text(), QString("B"));
        WriteBytes(Files().promotionPath(), "[VizID ADS]\r\nA=http://a\r\nC=http://c\r\nD=http://d\r\n");
        Form().Timer1Timer();  // "B" removed between steps
        QCOMPARE(ticker->text(), QString("C"));
        Form().Timer1Timer();
        QCOMPARE(ticker->text(), QString("D"));
        Form().Timer1Timer();
        QCOMPARE(ticker->text(), QString("A"));

        // An empty list leaves the ticker as it is.
        QFile::remove(QString::fromStdString(Files().promotionPath()));
        // With the file gone the label list is empty, and the step leaves the text as it was.
        Form().Timer1Timer();
        QCOMPARE(ticker->text(), QString("A"));
    }

    void tickerNeverReactsToTheFocusButClicksWork() {
        QVERIFY(ShowForm());
        Form().activateWindow();
        TEdit* ticker = Component<TEdit>("Edit1");
        ticker->show();
        Form().Timer1Timer();
        // TabFocusReason is the reason that makes a plain line edit select all its text, so it is
        // the one to test.
        ticker->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(ticker->hasFocus());
        // A line edit selects all when tabbed into; ours saw no focus-in.
        QVERIFY(!ticker->hasSelectedText());

        // FakeBrowser records what the program asks to open. After one step the ticker shows index
        // 1, so the click must open that label's address.
        FakeBrowser browser;
        QTest::mouseClick(ticker, Qt::LeftButton);
        QVERIFY(browser.waitForCalls(1));
        QCOMPARE(
            browser.opened(),
            std::vector<std::string>{TIniFile(Files().promotionPath()).ReadEntry("VizID ADS", kDefaultLabels[1], "")});
    }

    // Both labels display the same text, yet each click opens its own entry's address. So the
    // click finds the entry by the key's bytes in the file, not by the shown text. The first step
    // shows index 1, and the second wraps to index 0.
    void clickLooksUpTheLabelByItsBytesInUtf8AndLatin1Files() {
        // Two labels that read the same, one UTF-8, one Latin-1.
        WriteBytes(Files().promotionPath(),
                   "[VizID ADS]\r\nCaf\xC3\xA9 TV=http://utf8.example\r\n"
                   "Caf\xE9 TV=http://latin1.example\r\n");
        MakeForm();
        FakeBrowser browser;
        Form().Timer1Timer();  // second label: the Latin-1 one
        QCOMPARE(Component<TEdit>("Edit1")->text(), QString::fromUtf8("Caf\xC3\xA9 TV"));
        Form().Edit1Click();
        QVERIFY(browser.waitForCalls(1));
        Form().Timer1Timer();  // wraps to the UTF-8 one
        Form().Edit1Click();
        QVERIFY(browser.waitForCalls(2));
        QCOMPARE(browser.opened(), std::vector<std::string>({"http://latin1.example", "http://utf8.example"}));
    }

    // Only the https entry is opened. The sentinel is opened after the five clicks; had any other
    // entry been sent on, the second recorded call would not be the sentinel.
    void clickHandsOnlyWebAddressesToTheBrowser() {
        WriteBytes(Files().promotionPath(),
                   "[VizID ADS]\r\nWeb=https://ok.example\r\nFile=file:///etc/passwd\r\nProgram=/usr/bin/xterm\r\n"
                   "Script=javascript:alert(1)\r\nEmpty=\r\n");
        MakeForm();
        FakeBrowser browser;
        // With no step taken the ticker text is still empty, so the click has nothing to look up.
        Form().Edit1Click();  // before the first step: empty text, nothing opens
        QStringList seen;
        for (int i = 0; i < 5; ++i) {
            Form().Timer1Timer();
            seen << Component<TEdit>("Edit1")->text();
            Form().Edit1Click();
        }
        // Stepping starts at index 1 ("File") and wraps to index 0 ("Web") on the fifth step.
        QCOMPARE(seen, QStringList({"File", "Program", "Script", "Empty", "Web"}));
        QVERIFY(browser.waitForCalls(1));
        ShellOpen("http://sentinel.example");  // the opener still works, and nothing else is on its way
        QVERIFY(browser.waitForCalls(2));
        QCOMPARE(browser.opened(), std::vector<std::string>({"https://ok.example", "http://sentinel.example"}));
    }

    void controlsExposeTheirTextToAccessibilityClients() {
        QVERIFY(ShowForm());
        QAccessibleInterface* button =
            QAccessible::queryAccessibleInterface(Form().findChild<QAbstractButton*>("bsSkinSpeedButton9"));
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QString("Sky News"));
        QAccessibleInterface* tabs =
            QAccessible::queryAccessibleInterface(Component<TbsSkinPageControl>("bsSkinPageControl1")->tabBar());
        QVERIFY(tabs);
        QStringList names;
        for (int i = 0; i < tabs->childCount(); ++i) names << tabs->child(i)->text(QAccessible::Name);
        // The tab's name is accepted with or without its padding spaces.
        QVERIFY(names.contains("  Demo Channel  ") || names.contains("Demo Channel"));
    }

    // Every picture the program ships loads whole and without a word from
    // Qt: a broken path in an SVG is only a warning, and draws what came
    // before the fault.
    void everyPictureLoadsWithoutAWarning_data() {
        // One data row per image file found under the resource directory and its subdirectories.
        // Each row is named by its relative path.
        QTest::addColumn<QString>("file");
        QDirIterator it(KELVORA_RESOURCES_DIR, {"*.svg", "*.png", "*.jpg", "*.bmp", "*.ico", "*.gif"}, QDir::Files,
                        QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext()) {
            const QString file = it.next();
            QTest::newRow(qPrintable(QDir(KELVORA_RESOURCES_DIR).relativeFilePath(file))) << file;
            ++count;
        }
        // Ten or more files guards against a wrong or empty directory passing with no rows.
        QVERIFY(count >= 10);
    }
    void everyPictureLoadsWithoutAWarning() {
        QFETCH(QString, file);
        // A captureless lambda is needed to convert to a QtMessageHandler, so it reaches this
        // test's list through a static pointer. The pointer is set for this row and cleared once
        // the handler is restored.
        static QStringList* messages = nullptr;
        QStringList said;
        messages = &said;
        const QtMessageHandler before =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                if (messages) messages->append(m);
            });
        QImage picture;
        if (file.endsWith(".svg")) {
            QSvgRenderer svg(file);
            // An SVG that is invalid or has no default size leaves the picture null, and the check
            // below fails.
            if (svg.isValid() && !svg.defaultSize().isEmpty()) {
                picture = QImage(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
                // The fill makes parts the drawing does not cover transparent instead of leaving
                // whatever the new buffer held.
                picture.fill(Qt::transparent);
                QPainter p(&picture);
                svg.render(&p);
            }
        } else {
            picture = QImageReader(file).read();
        }
        // Restored before the QVERIFYs, because a failing QVERIFY returns at once and would
        // otherwise leave this handler installed.
        qInstallMessageHandler(before);
        messages = nullptr;
        QVERIFY2(!picture.isNull(), qPrintable(file));
        QVERIFY2(said.isEmpty(), qPrintable(said.join("\n")));
    }
};

// Runs MainWindowTest through the shared GUI suite runner and passes its exit code on as the
// process's.
int main(int argc, char** argv) { return RunGuiSuite<MainWindowTest>(argc, argv); }

#include "mainwindow_test.moc"
