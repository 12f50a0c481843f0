#include "player/twindowsmediaplayer.h"

#include "base/exception.h"
#include "player/channelplayback.h"
#include "player/playercontrols.h"
#include "player/videoview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// When the media engine starts after the window's first paint, at the latest.
constexpr int kEngineStartLatestMs = 3000;
// From the start page loaded to its first frames on the screen.
constexpr int kEngineStartSettleMs = 200;
}  // namespace

// ---- settings reference ----------------------------------------------------

TWindowsMediaPlayer* IWMPSettings::checked() const {
    if (!player_) throw Exception("The media player is no longer available");
    return player_;
}

short IWMPSettings::mute() const { return checked()->isMuted() ? VARIANT_TRUE : VARIANT_FALSE; }
void IWMPSettings::setMute(short value) { checked()->setMuted(value != 0); }
int IWMPSettings::volume() const { return checked()->volume(); }
void IWMPSettings::setVolume(int value) { checked()->setVolume(value); }

// ---- the player --------------------------------------------------------------

TWindowsMediaPlayer::TWindowsMediaPlayer(QWidget* parent)
    : QWidget(parent),
      engine_(new ChannelPlayback(this)),
      view_(new VideoView(this)),
      controls_(new PlayerControls(this)) {
    engine_->setObjectName("engine");
    view_->setObjectName("video");
    controls_->setObjectName("controls");
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(view_, 1);
    column->addWidget(controls_);

    view_->setSink(engine_->videoSink());
    connect(engine_, &ChannelPlayback::videoSinkChanged, view_, [this] { view_->setSink(engine_->videoSink()); });
    connect(engine_, &ChannelPlayback::frameReady, view_, qOverload<>(&QWidget::update));
    controls_->setVolume(engine_->volume());
    controls_->setMuted(engine_->isMuted());
    controls_->setStatus(engine_->statusText());

    connect(controls_, &PlayerControls::playClicked, engine_, &ChannelPlayback::play);
    connect(controls_, &PlayerControls::pauseClicked, engine_, &ChannelPlayback::pause);
    connect(controls_, &PlayerControls::stopClicked, engine_, &ChannelPlayback::stop);
    connect(controls_, &PlayerControls::muteToggled, this, &TWindowsMediaPlayer::setMuted);
    connect(controls_, &PlayerControls::volumeChanged, this, &TWindowsMediaPlayer::setVolume);
    connect(controls_, &PlayerControls::seekRequested, engine_, &ChannelPlayback::seek);
    connect(controls_, &PlayerControls::fullScreenClicked, this, &TWindowsMediaPlayer::toggleFullScreen);
    connect(engine_, &ChannelPlayback::stateChanged, this, [this](ChannelPlayback::State, const QString& text) {
        controls_->setStatus(text);
        controls_->setRunning(engine_->isRunning());
    });
    connect(engine_, &ChannelPlayback::positionChanged, controls_, &PlayerControls::setPosition);

    // The media engine (libVLC's plugins, the live path's module) starts once
    // the window it sits in is up and its content drawn: the window shows
    // without waiting for it, and a channel opened sooner starts it itself.
    if (QWidget* home = window(); home != this) {
        firstPaintOf_ = home;
        home->installEventFilter(this);
    } else {
        QTimer::singleShot(0, engine_, &ChannelPlayback::startEngine);
    }
}

TWindowsMediaPlayer::~TWindowsMediaPlayer() = default;

void TWindowsMediaPlayer::setURL(const QString& address) {
    engine_->open(address);
    url_ = address;
    emit urlSet(address);
}

void TWindowsMediaPlayer::ShowRequest() {
    QWidget* focus = QApplication::focusWidget();
    QWidget* active = QApplication::activeWindow();
    // Stacking stays as created: above the browser, below the ticker.
    setVisible(true);
    update();
    if (active && active != window()) active->activateWindow();
    if (focus && focus != QApplication::focusWidget()) focus->setFocus(Qt::OtherFocusReason);
    emit showRequested();
}

bool TWindowsMediaPlayer::isMuted() const { return engine_->isMuted(); }

void TWindowsMediaPlayer::setMuted(bool on) {
    engine_->setMuted(on);
    controls_->setMuted(on);
}

int TWindowsMediaPlayer::volume() const { return engine_->volume(); }

void TWindowsMediaPlayer::setVolume(int value) {
    engine_->setVolume(value);
    controls_->setVolume(engine_->volume());
}

void TWindowsMediaPlayer::close() { engine_->close(); }

void TWindowsMediaPlayer::setHoldChannels(bool on) { engine_->setHolding(on); }

void TWindowsMediaPlayer::restOnChannel(const QString& address, bool resting) { engine_->restOn(address, resting); }

void TWindowsMediaPlayer::toggleFullScreen() {
    if (!isWindow()) {
        normalParent_ = parentWidget();
        normalGeometry_ = geometry();
        normalAbove_ = nullptr;  // the sibling above us, to go back under it
        const QObjectList& siblings = normalParent_->children();
        for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size() && !normalAbove_; ++i)
            if (siblings[i]->isWidgetType()) normalAbove_ = static_cast<QWidget*>(siblings[i]);
        homeWindow_ = window();
        homeWindow_->installEventFilter(this);
        QScreen* screen = homeWindow_->screen();
        setParent(nullptr, Qt::Window);
        view_->setEnlarge(true);
        // Where no window manager takes the full-screen state, the bounds still say it.
        if (screen) setGeometry(screen->geometry());
        showFullScreen();
        setFocus();
    } else {
        if (homeWindow_) homeWindow_->removeEventFilter(this);
        homeWindow_ = nullptr;
        hiddenWithHome_ = false;
        stopWaitingForHome();
        view_->setEnlarge(false);
        setParent(normalParent_, Qt::Widget);
        if (normalAbove_) stackUnder(normalAbove_);
        // The content area may have changed meanwhile: its layout knows the
        // bounds it has now.
        if (QLayout* layout = normalParent_ ? normalParent_->layout() : nullptr)
            layout->activate();
        else
            setGeometry(normalGeometry_);
        show();
    }
}

void TWindowsMediaPlayer::startEngineSoon() {
    // Loaded is not yet painted: the page's first frames go out meanwhile.
    QTimer::singleShot(kEngineStartSettleMs, engine_, &ChannelPlayback::startEngine);
}

bool TWindowsMediaPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == firstPaintOf_ && event->type() == QEvent::Paint) {
        firstPaintOf_->removeEventFilter(this);
        firstPaintOf_ = nullptr;
        // At the latest: a start page that never loads holds nothing up.
        QTimer::singleShot(kEngineStartLatestMs, engine_, &ChannelPlayback::startEngine);
    }
    // Nothing of a hidden window may stay on screen: its full-screen player
    // goes with it, and comes back with it.
    if (watched == homeWindow_ && isWindow() && !event->spontaneous()) {
        if (event->type() == QEvent::Hide) {
            stopWaitingForHome();
            if (isVisible()) {
                hiddenWithHome_ = true;
                hide();
            }
        } else if (event->type() == QEvent::Show && hiddenWithHome_) {
            // Mapped only once the window is: a window manager then has the
            // window in its books (and has focused it, where it focuses new
            // windows) before it sees the player, so the player ends up in
            // front with the keyboard rather than under the window.
            if (QWindow* handle = homeWindow_->windowHandle(); handle && !handle->isExposed()) {
                comeBackWith_ = handle;
                handle->installEventFilter(this);
            } else {
                comeBackWithHome();
            }
        }
    }
    if (comeBackWith_ && watched == comeBackWith_ && event->type() == QEvent::Expose && comeBackWith_->isExposed()) {
        stopWaitingForHome();
        // After the window's own handling of its exposure.
        QMetaObject::invokeMethod(this, &TWindowsMediaPlayer::comeBackWithHome, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TWindowsMediaPlayer::stopWaitingForHome() {
    if (comeBackWith_) comeBackWith_->removeEventFilter(this);
    comeBackWith_ = nullptr;
}

void TWindowsMediaPlayer::comeBackWithHome() {
    if (!hiddenWithHome_ || !homeWindow_ || !homeWindow_->isVisible() || !isWindow()) return;
    hiddenWithHome_ = false;
    if (QScreen* screen = homeWindow_->screen()) setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
}

void TWindowsMediaPlayer::mouseDoubleClickEvent(QMouseEvent*) { toggleFullScreen(); }

void TWindowsMediaPlayer::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && isWindow()) {
        toggleFullScreen();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TWindowsMediaPlayer::contextMenuEvent(QContextMenuEvent* e) {
    // Not exec(): the window may be closed, and this player destroyed, while
    // the menu is open; a menu of the heap goes with its player.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool running = engine_->isRunning();
    menu->addAction(running ? tr("Pause") : tr("Play"), engine_,
                    [this, running] { running ? engine_->pause() : engine_->play(); });
    menu->addAction(tr("Stop"), engine_, &ChannelPlayback::stop);
    QAction* mute = menu->addAction(tr("Mute"), this, [this](bool on) { setMuted(on); });
    mute->setCheckable(true);
    mute->setChecked(engine_->isMuted());
    menu->addAction(isWindow() ? tr("Leave full screen") : tr("Full screen"), this,
                    &TWindowsMediaPlayer::toggleFullScreen);
    menu->popup(e->globalPos());
}
