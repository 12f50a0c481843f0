// The ticker: its timer, what a step shows and what a click hands to the
// default browser, which a fake opener on PATH records.
#include "testsupport.h"

#include "app/tedit.h"
#include "platform/shell.h"

#include <QTimer>

namespace {

const char* const kSentinel = "http://sentinel.example/";

// A promotion file holding one label with the given link.
std::string OneLabel(const std::string& label, const std::string& link) {
    return "[VizID ADS]\r\n" + label + "=" + link + "\r\n";
}

// Byte strings as Latin-1 text, so a failed comparison prints them.
QStringList Latin1(const std::vector<std::string>& list) {
    QStringList texts;
    for (const std::string& s : list) texts << QString::fromLatin1(s.data(), qsizetype(s.size()));
    return texts;
}

// True when some pixel of the image's left part is the ticker's lime.
bool LimeOnTheLeft(const QImage& image, int width) {
    for (int x = 0; x < width && x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y).green() > 160 && image.pixelColor(x, y).red() < 100) return true;
    return false;
}

}  // namespace

class TickerTest : public QObject {
    Q_OBJECT

    MainWindowFixture f_;

    TEdit* Ticker() { return f_.component<TEdit>("Edit1"); }
    // Waits until the opener has been called `count` times and returns what it got.
    QStringList OpenedAfter(const FakeBrowser& browser, std::size_t count) {
        (void)browser.waitForCalls(count);  // compared next
        return Latin1(browser.opened());
    }

private slots:
    void init() { f_.setUp(); }
    void cleanup() { f_.tearDown(); }

    void timerIsAPreciseSixSecondTimerRunningFromCreation() {
        auto* timer = f_.component<QTimer>("Timer1");
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 6000);
        // A coarse timer may step up to 5% early or late.
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        QVERIFY(timer->remainingTime() > 0 && timer->remainingTime() <= 6000);
    }

    void clickWhileTheTextIsEmptyOpensNothing_data() {
        QTest::addColumn<std::string>("file");
        QTest::newRow("empty key first") << std::string("[VizID ADS]\r\n=http://x\r\nA=http://a.example\r\n");
        QTest::newRow("empty key only") << std::string("[VizID ADS]\r\n=http://x\r\n");
        QTest::newRow("blank key") << std::string("[VizID ADS]\r\n  =http://x\r\nA=http://a.example\r\n");
        QTest::newRow("empty key last") << std::string("[VizID ADS]\r\nA=http://a.example\r\n=http://x\r\n");
    }
    void clickWhileTheTextIsEmptyOpensNothing() {
        QFETCH(std::string, file);
        FakeBrowser browser;
        WriteBytes(f_.files().promotionPath(), file);
        f_.form();
        QCOMPARE(Ticker()->text(), QString());
        f_.form().Edit1Click();
        // The opener works: something handed over afterwards arrives alone.
        ShellOpen(kSentinel);
        QCOMPARE(OpenedAfter(browser, 1), QStringList{kSentinel});
    }

    void aStepShowsTheStartOfALongLabel() {
        // Far wider than the ticker's 120 pixels; its start and end are visible, the middle blank.
        const std::string label = "MMMMMMMM" + std::string(80, ' ') + ".";
        WriteBytes(f_.files().promotionPath(), OneLabel(label, "http://long.example"));
        QVERIFY(f_.showForm());
        TEdit* ticker = Ticker();
        ticker->show();
        f_.form().Timer1Timer();
        QCOMPARE(ticker->ansiText(), label);
        QCOMPARE(ticker->cursorPosition(), 0);
        QVERIFY(LimeOnTheLeft(ticker->grab().toImage(), 40));
        // And again after the next step, with the same label.
        ticker->setCursorPosition(int(label.size()));
        f_.form().Timer1Timer();
        QCOMPARE(ticker->cursorPosition(), 0);
        QVERIFY(LimeOnTheLeft(ticker->grab().toImage(), 40));
    }

    void clickHandsTheLinkOnExactlyAsTheFileHoldsIt_data() {
        QTest::addColumn<std::string>("link");
        QTest::addColumn<bool>("handedOn");
        // Web addresses go on byte for byte.
        QTest::newRow("capitals in scheme and host") << std::string("HTTP://Example.COM/Path") << true;
        QTest::newRow("space in the path") << std::string("http://example.com/a b") << true;
        QTest::newRow("https, query, escapes, fragment") << std::string("https://ok.example/x?y=1&z=%41#Top") << true;
        QTest::newRow("user, port, trailing dot") << std::string("http://u:p@example.com.:8080/") << true;
        QTest::newRow("Latin-1 byte in the path") << std::string("http://example.com/caf\xE9") << true;
        QTest::newRow("quotes and a semicolon") << std::string("http://example.com/'a';\"b\"") << true;
        QTest::newRow("IPv6 host") << std::string("http://[::1]:8712/TVAPIS.htm") << true;
        // Anything else opens nothing.
        QTest::newRow("local file") << std::string("file:///etc/passwd") << false;
        QTest::newRow("script") << std::string("javascript:alert(1)") << false;
        QTest::newRow("program path") << std::string("/usr/bin/xterm") << false;
        QTest::newRow("program name") << std::string("xterm") << false;
        QTest::newRow("option") << std::string("--help") << false;
        QTest::newRow("empty") << std::string() << false;
        QTest::newRow("no host") << std::string("http://") << false;
        QTest::newRow("no host, a path") << std::string("http:///etc/passwd") << false;
        QTest::newRow("port only") << std::string("http://:80/") << false;
        QTest::newRow("user only") << std::string("http://user@/x") << false;
        QTest::newRow("no slashes") << std::string("http:example.com") << false;
        QTest::newRow("other scheme") << std::string("ftp://files.example") << false;
        QTest::newRow("look-alike scheme") << std::string("httpx://example.com") << false;
        QTest::newRow("mail") << std::string("mailto:a@b.example") << false;
        QTest::newRow("control byte") << std::string("http://example.com/\x01") << false;
    }
    void clickHandsTheLinkOnExactlyAsTheFileHoldsIt() {
        QFETCH(std::string, link);
        QFETCH(bool, handedOn);
        FakeBrowser browser;
        WriteBytes(f_.files().promotionPath(), OneLabel("Offer", link));
        f_.form().Timer1Timer();
        QCOMPARE(Ticker()->text(), QString("Offer"));
        f_.form().Edit1Click();
        if (handedOn) {
            QCOMPARE(OpenedAfter(browser, 1), Latin1({link}));
        } else {
            ShellOpen(kSentinel);
            QCOMPARE(OpenedAfter(browser, 1), QStringList{kSentinel});
        }
    }
};

int main(int argc, char** argv) { return RunGuiSuite<TickerTest>(argc, argv); }

#include "ticker_test.moc"
