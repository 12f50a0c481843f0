/*
 * Builds the player's dark control bar and paints its icons in code. PaintGlyph draws each 16x16
 * glyph, BarIcon keeps them in a static table indexed by Glyph, and addButton turns one into a
 * tool button appended to the row. Clicks and slider moves become the widget's signals. The
 * setters push state back in under QSignalBlocker, so showing a state is never echoed back as a
 * user request. The position slider works in thousandths, mapped to and from the 0..1 float of
 * seekRequested and setPosition.
 */
#include "player/playercontrols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

namespace {

// BarIcon indexes its table by these values, so the table must list the glyphs in this order.
// GlyphCount is not a glyph; it is checked against the table's size.
enum Glyph { Play, Pause, Stop, Sound, Muted, FullScreen, GlyphCount };

// Light glyphs that read on the dark control bar.
QIcon PaintGlyph(Glyph glyph) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(225, 232, 240);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (glyph) {
    case Play: p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)})); break;
    case Pause:
        p.drawRect(QRectF(3.5, 2.5, 3.5, 11));
        p.drawRect(QRectF(9, 2.5, 3.5, 11));
        break;
    case Stop: p.drawRect(QRectF(3, 3, 10, 10)); break;
    case Sound:
    // Sound and Muted share the speaker body; only what is drawn to its right differs.
    case Muted:
        p.drawPolygon(QPolygonF({QPointF(1.5, 5.5), QPointF(4.5, 5.5), QPointF(8.5, 2), QPointF(8.5, 14),
                                 QPointF(4.5, 10.5), QPointF(1.5, 10.5)}));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.4));
        if (glyph == Sound) {
            // QPainter arc angles are in sixteenths of a degree: a start of -60 degrees and a span
            // of 120 degrees give arcs opening to the right, the two sound waves.
            p.drawArc(QRectF(6, 4.5, 6, 7), -60 * 16, 120 * 16);
            p.drawArc(QRectF(6, 2, 9, 12), -60 * 16, 120 * 16);
        } else {
            // A red cross replaces the waves for the muted state.
            p.setPen(QPen(QColor(255, 96, 80), 1.6));
            p.drawLine(QPointF(10.5, 5.5), QPointF(15, 10.5));
            p.drawLine(QPointF(15, 5.5), QPointF(10.5, 10.5));
        }
        break;
    case FullScreen:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.6));
        p.drawPolyline(QPolygonF({QPointF(2, 6), QPointF(2, 2), QPointF(6, 2)}));
        p.drawPolyline(QPolygonF({QPointF(10, 2), QPointF(14, 2), QPointF(14, 6)}));
        p.drawPolyline(QPolygonF({QPointF(14, 10), QPointF(14, 14), QPointF(10, 14)}));
        p.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(2, 14), QPointF(2, 10)}));
        break;
    case GlyphCount: break;
    }
    return QIcon(pm);
}

// Each glyph is painted once and shared.
const QIcon& BarIcon(Glyph glyph) {
    // A function-local static, so the icons are painted on the first call and not at program
    // start.
    static const QIcon icons[] = {PaintGlyph(Play),  PaintGlyph(Pause), PaintGlyph(Stop),
                                  PaintGlyph(Sound), PaintGlyph(Muted), PaintGlyph(FullScreen)};
    static_assert(std::size(icons) == GlyphCount);
    return icons[glyph];
}

}  // namespace

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setFixedHeight(kHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(24, 28, 34));
    pal.setColor(QPalette::WindowText, QColor(220, 220, 220));
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);

    // addButton appends to the row layout, so the order of these calls is the bar's left-to-right
    // order; the sliders and the label are added in between directly.
    playButton_ = addButton(Play, tr("Play"));
    stopButton_ = addButton(Stop, tr("Stop"));
    muteButton_ = addButton(Sound, tr("Mute"));
    muteButton_->setCheckable(true);
    volumeSlider_ = new QSlider(Qt::Horizontal, this);
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setFixedWidth(70);
    volumeSlider_->setFocusPolicy(Qt::NoFocus);
    volumeSlider_->setAccessibleName(tr("Volume"));
    row->addWidget(volumeSlider_);
    positionSlider_ = new QSlider(Qt::Horizontal, this);
    // The range 0..1000 gives the slider thousandths of the stream. The slider stays disabled
    // until setPosition reports a seekable stream.
    positionSlider_->setRange(0, 1000);
    positionSlider_->setEnabled(false);
    positionSlider_->setFocusPolicy(Qt::NoFocus);
    positionSlider_->setAccessibleName(tr("Position"));
    // Stretch factors 2 and 3 give the status label more of the spare width than the position
    // slider.
    row->addWidget(positionSlider_, 2);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setMinimumWidth(60);
    row->addWidget(status_, 3);
    fullScreenButton_ = addButton(FullScreen, tr("Full screen"));

    // The single play button asks for a pause or a play according to running_, which setRunning
    // keeps.
    connect(playButton_, &QToolButton::clicked, this, [this] { running_ ? emit pauseClicked() : emit playClicked(); });
    connect(stopButton_, &QToolButton::clicked, this, &PlayerControls::stopClicked);
    // This handler runs for user clicks. setMuted blocks this signal, so it sets the icon itself.
    connect(muteButton_, &QToolButton::toggled, this, [this](bool on) {
        muteButton_->setIcon(BarIcon(on ? Muted : Sound));
        emit muteToggled(on);
    });
    connect(volumeSlider_, &QSlider::valueChanged, this, &PlayerControls::volumeChanged);
    // A seek is sent only on release, once per drag. A slider value of 500 sends 0.5.
    connect(positionSlider_, &QSlider::sliderReleased, this,
            [this] { emit seekRequested(float(positionSlider_->value()) / 1000.0f); });
    connect(fullScreenButton_, &QToolButton::clicked, this, &PlayerControls::fullScreenClicked);
}

// glyph is an int because Glyph lives in this file's unnamed namespace, so the header cannot name
// it.
QToolButton* PlayerControls::addButton(int glyph, const QString& name) {
    auto* b = new QToolButton(this);
    b->setIcon(BarIcon(Glyph(glyph)));
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    // layout() is the QHBoxLayout made in the constructor, so buttons can only be added after it
    // exists.
    layout()->addWidget(b);
    return b;
}

void PlayerControls::setRunning(bool running) {
    if (running == running_) return;  // set on every event: touch the button only on change
    running_ = running;
    playButton_->setIcon(BarIcon(running ? Pause : Play));
    playButton_->setToolTip(running ? tr("Pause") : tr("Play"));
    playButton_->setAccessibleName(running ? tr("Pause") : tr("Play"));
}

void PlayerControls::setStatus(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

void PlayerControls::setMuted(bool muted) {
    // The signal is blocked so that showing the engine's mute state does not emit muteToggled
    // back. The toggled handler therefore does not run, and the icon is set below instead.
    if (muteButton_->isChecked() != muted) {
        const QSignalBlocker block(muteButton_);
        muteButton_->setChecked(muted);
    }
    muteButton_->setIcon(BarIcon(muted ? Muted : Sound));
}

void PlayerControls::setVolume(int volume) {
    // Blocked so that a volume pushed in from outside is not sent back out as volumeChanged.
    if (volumeSlider_->value() != volume) {
        const QSignalBlocker block(volumeSlider_);
        volumeSlider_->setValue(volume);
    }
}

void PlayerControls::setPosition(bool seekable, float position) {
    positionSlider_->setEnabled(seekable);
    // The thumb is left alone while the user holds it, so polling does not pull it away mid-drag.
    // A position of 0.25 shows as 250.
    if (seekable && !positionSlider_->isSliderDown()) {
        const QSignalBlocker block(positionSlider_);
        positionSlider_->setValue(int(position * 1000.0f));
    }
}
