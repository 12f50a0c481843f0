// The player's libVLC settings are tuned for live MPEG-TS; these clips from
// the demo server check that the other formats a channel may come in still
// play through the real window.
#include "testsupport.h"

#include "player/playerengine.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

class FormatsTest : public QObject {
    Q_OBJECT

    MainWindowFixture window_;

    TWindowsMediaPlayer* Player() { return window_.component<TWindowsMediaPlayer>("WindowsMediaPlayer1"); }
    PlayerEngine* Engine() { return Player()->findChild<PlayerEngine*>(); }
    VideoView* View() { return Player()->findChild<VideoView*>(); }

private slots:
    void init() {
        window_.setUp();
        QVERIFY(window_.showForm());
    }
    void cleanup() { window_.tearDown(); }

    void eachFormatPlays_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("hasPicture");
        QTest::newRow("H.264 and AAC in MP4") << "clip.mp4" << true;
        QTest::newRow("VP8 and Vorbis in WebM") << "clip.webm" << true;
        QTest::newRow("MPEG-2 video and MP2 in TS") << "clip-mpeg2.ts" << true;
        QTest::newRow("Windows Media in ASF") << "clip.asf" << true;
        QTest::newRow("MP3, sound only") << "clip.mp3" << false;
    }
    void eachFormatPlays() {
        QFETCH(QString, clip);
        QFETCH(bool, hasPicture);
        Player()->show();
        Player()->setURL(QStringLiteral("http://" KELVORA_CONTENT_SERVER "/tv_streams/test/") + clip);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), PlayerEngine::State::Playing, 20000);
        if (hasPicture)
            QTRY_VERIFY_WITH_TIMEOUT(View()->framesPainted() > 10, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(Engine()->outputMuted() >= 0, 10000);  // a sound output is open
        QVERIFY2(Engine()->statusText().startsWith("Playing"), qPrintable(Engine()->statusText()));
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    return RunGuiSuite<FormatsTest>(argc, argv);
}

#include "formats_test.moc"
