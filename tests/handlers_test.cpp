// Handlers that fail: each failure shows one error box, ends only the
// handler that failed, and the event or signal still reaches everyone else;
// the window keeps working afterwards.
#include "testsupport.h"

#include "app/handler.h"
#include "base/exception.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

namespace {

// Reads and closes every error box as it comes up, nested ones too.
class ErrorBoxes : public QObject {
public:
    ErrorBoxes() {
        poll_.setInterval(10);
        connect(&poll_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        poll_.start();
    }
    QStringList texts;

private:
    QTimer poll_;
};

// A handler of our own that always fails, bound as the form binds its own.
class Failing : public QObject {
public:
    explicit Failing(std::string message) : message_(std::move(message)) {}
    void fail() { throw Exception(message_); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) RunHandler([this] { fail(); });
        return false;
    }

private:
    std::string message_;
};

// Records that an object received a resize event.
class ResizeSeen : public QObject {
public:
    explicit ResizeSeen(QObject* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) ++count;
        return false;
    }
    int count = 0;
};

}  // namespace

class HandlersTest : public QObject {
    Q_OBJECT

    MainWindowFixture f_;

private slots:
    void init() {
        f_.setUp();
        QVERIFY(f_.showForm());
    }
    void cleanup() { f_.tearDown(); }

    void failingClickHandler() {
        auto* button = f_.component<QAbstractButton>("bsSkinSpeedButton9");
        Failing failing("Click failed");
        QObject::connect(button, &QAbstractButton::clicked, &failing, HandlerSlot(&failing, &Failing::fail));
        QSignalSpy later(button, &QAbstractButton::clicked);  // a receiver after the failing one
        ErrorBoxes boxes;

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList({"Click failed."}));
        QCOMPARE(later.count(), 1);
        QVERIFY(f_.form().FPlaying);  // the form's own click handler ran
        QVERIFY(!button->isDown());

        // Still working: the next click is handled the same way.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList({"Click failed.", "Click failed."}));
        QCOMPARE(later.count(), 2);
    }

    void failingTimerHandler() {
        auto* timer = f_.component<QTimer>("Timer1");
        Failing failing("Ticker failed");
        QObject::connect(timer, &QTimer::timeout, &failing, HandlerSlot(&failing, &Failing::fail));
        QSignalSpy ticks(timer, &QTimer::timeout);  // a receiver after the failing one
        ErrorBoxes boxes;
        timer->setInterval(100);

        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 10000);  // it keeps its schedule
        timer->stop();
        QTRY_COMPARE(boxes.texts.size(), ticks.count());  // one box per failure
        QVERIFY(boxes.texts.count("Ticker failed.") == boxes.texts.size());
        QVERIFY(!f_.component<QLineEdit>("Edit1")->text().isEmpty());  // Timer1Timer ran
    }

    void failingResizeHandler() {
        auto* content = f_.component<QWidget>("bsSkinPanel1");
        auto* ticker = f_.component<QWidget>("Edit1");
        Failing failing("Resize failed");
        content->installEventFilter(&failing);  // before the form's own filter
        ResizeSeen window(&f_.form());
        ErrorBoxes boxes;

        // Maximise and restore: the two ways the window changes its size.
        auto* maximise = f_.form().findChild<QAbstractButton*>("MaximizeButton");
        maximise->click();
        const QSize outer = f_.form().screen()->availableGeometry().size();
        QTRY_COMPARE(f_.form().size(), outer);
        QCOMPARE(boxes.texts, QStringList({"Resize failed."}));
        // The form's own handler still placed the ticker, and the window got its resize.
        const int contentWidth = outer.width() - 6 - 201, height = outer.height() - 33;
        QCOMPARE(ticker->geometry(), QRect(contentWidth - 120 - 80, height - 15 - 48, 120, 15));
        QCOMPARE(window.count, 1);

        maximise->click();
        QTRY_COMPARE(f_.form().size(), QSize(718, 471));
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(ticker->geometry(), QRect(511 - 120 - 80, 438 - 15 - 48, 120, 15));
        QCOMPARE(window.count, 2);
    }
};

int main(int argc, char** argv) { return RunGuiSuite<HandlersTest>(argc, argv); }

#include "handlers_test.moc"
