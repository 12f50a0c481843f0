#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <memory>

class PlayerControls;
class ChannelPlayback;
class TWindowsMediaPlayer;
class VideoView;

// VARIANT_BOOL values of the mute setting.
inline constexpr short VARIANT_TRUE = -1;
inline constexpr short VARIANT_FALSE = 0;

// A reference to the player's settings. It stays usable after the player is
// gone, but every call then fails with an error instead of touching it.
class IWMPSettings {
public:
    explicit IWMPSettings(TWindowsMediaPlayer* player) : player_(player) {}
    short mute() const;  // VARIANT_BOOL: 0 off, anything else on
    void setMute(short value);
    int volume() const;
    void setVolume(int value);

private:
    TWindowsMediaPlayer* checked() const;
    QPointer<TWindowsMediaPlayer> player_;
};

// The embedded media player as the main window drives it: an address to
// play, the show request, its settings and closing. Inside, the engine
// plays, the view paints its pictures and the control bar ("full" mode)
// lets the user pause, stop, set the sound and go full screen.
class TWindowsMediaPlayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL WRITE setURL)

public:
    explicit TWindowsMediaPlayer(QWidget* parent = nullptr);
    ~TWindowsMediaPlayer() override;

    // Opens the address and, with autoStart on, plays it. Returns at once.
    // Throws when the address cannot even be handed to the player.
    void setURL(const QString& address);
    QString URL() const { return url_; }
    bool autoStart() const { return true; }

    // Shows the player in place at its current bounds, then gives activation
    // and keyboard focus back to the window and widget that had them.
    void ShowRequest();

    std::unique_ptr<IWMPSettings> settings() { return std::make_unique<IWMPSettings>(this); }

    // Stops playback and releases the media; fine when nothing was opened.
    void close();

    // Full screen: a window of its own over the whole screen, the picture
    // enlarged to fill it; it hides and shows with the window it came from.
    void toggleFullScreen();

    // The window's own content is drawn (the start page): the media engine,
    // which would take the processor from it, may start now. Without this it
    // starts a few seconds after the window's first paint, and a channel
    // opened sooner starts it at once.
    void startEngineSoon();
    // Whether channels left may stay in for a quick way back: not while the
    // window the user sees is hidden or minimised.
    void setHoldChannels(bool on);
    // The pointer rests on a channel's button (the channel's address), or
    // has moved on: its stream comes in meanwhile, for a click without wait.
    void restOnChannel(const QString& address, bool resting);

signals:
    void showRequested();
    void urlSet(const QString& address);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    friend class IWMPSettings;
    bool isMuted() const;
    void setMuted(bool on);
    int volume() const;
    void setVolume(int value);
    // Back in full screen with the window it went away with.
    void comeBackWithHome();
    void stopWaitingForHome();

    ChannelPlayback* engine_;
    VideoView* view_;
    PlayerControls* controls_;
    QString url_;

    // Where the player sat before going full screen.
    QPointer<QWidget> normalParent_;
    QPointer<QWidget> normalAbove_;
    QRect normalGeometry_;
    QPointer<QWidget> homeWindow_;    // the window it came from, while in full screen
    QPointer<QWidget> firstPaintOf_;  // the window whose first paint arms the engine's start
    bool hiddenWithHome_ = false;
    QPointer<QWindow> comeBackWith_;  // shown again once this window is on screen
};
