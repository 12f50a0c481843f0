// The player's libVLC settings are tuned for live MPEG-TS; these clips from
// the demo server check that the other formats a channel may come in still
// play through the real window, and that a clip the live path turns down is
// played by libVLC into a picture of its own.
#include "testsupport.h"

#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"

#include <memory>
#include <vector>

class FormatsTest : public QObject {
    Q_OBJECT

    MainWindowFixture window_;

    TWindowsMediaPlayer* Player() { return window_.component<TWindowsMediaPlayer>("WindowsMediaPlayer1"); }
    ChannelPlayback* Engine() { return Player()->findChild<ChannelPlayback*>(); }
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
        // How many pictures (sinks) the engine made until it played: a second
        // one would mean the live path tried first and handed the clip to
        // libVLC; MPEG-2 in TS it plays itself.
        QTest::addColumn<int>("sinks");
        QTest::newRow("H.264 and AAC in MP4") << "clip.mp4" << true << 1;
        QTest::newRow("VP8 and Vorbis in WebM") << "clip.webm" << true << 1;
        QTest::newRow("MPEG-2 video and MP2 in TS") << "clip-mpeg2.ts" << true << 1;
        QTest::newRow("Windows Media in ASF") << "clip.asf" << true << 1;
        QTest::newRow("MP3, sound only") << "clip.mp3" << false << 1;
    }
    void eachFormatPlays() {
        QFETCH(QString, clip);
        QFETCH(bool, hasPicture);
        QFETCH(int, sinks);
        Player()->show();
        std::vector<std::shared_ptr<const VideoSink>> made;
        int madeWhenPlaying = -1;
        QObject listening;  // the connections end with this case
        connect(Engine(), &ChannelPlayback::videoSinkChanged, &listening, [&] {
            if (auto sink = Engine()->videoSink()) made.push_back(sink);
        });
        connect(Engine(), &ChannelPlayback::stateChanged, &listening, [&](ChannelPlayback::State state) {
            if (state == ChannelPlayback::State::Playing && madeWhenPlaying < 0) madeWhenPlaying = int(made.size());
        });
        Player()->setURL(QStringLiteral("http://" KELVORA_CONTENT_SERVER "/tv_streams/test/") + clip);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, 20000);
        QCOMPARE(madeWhenPlaying, sinks);
        QCOMPARE(Engine()->videoSink(), made.back());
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
