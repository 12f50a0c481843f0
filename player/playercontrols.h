#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

// The player's control bar: play or pause, stop, mute, volume, position,
// status and full screen. It tells what the user asks through its signals
// and shows the state it is given through its slots; it knows nothing of
// what plays.
class PlayerControls : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 30;

    explicit PlayerControls(QWidget* parent = nullptr);

public slots:
    // Running: opening, buffering or playing; the play button then pauses.
    void setRunning(bool running);
    void setStatus(const QString& text);
    void setMuted(bool muted);
    void setVolume(int volume);
    // position in 0..1; ignored while the user drags the slider.
    void setPosition(bool seekable, float position);

signals:
    void playClicked();
    void pauseClicked();
    void stopClicked();
    void muteToggled(bool muted);
    void volumeChanged(int volume);
    void seekRequested(float position);
    void fullScreenClicked();

private:
    QToolButton* addButton(int glyph, const QString& name);

    bool running_ = false;
    QToolButton* playButton_;
    QToolButton* stopButton_;
    QToolButton* muteButton_;
    QSlider* volumeSlider_;
    QSlider* positionSlider_;
    QLabel* status_;
    QToolButton* fullScreenButton_;
};
