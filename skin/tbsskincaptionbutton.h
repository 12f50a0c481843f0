#pragma once

#include <QAbstractButton>

class QSvgRenderer;

// A title-bar button of the frame skin. Its picture is a sprite of three
// frames side by side: at rest, under the mouse, pressed. It never takes the
// keyboard focus and shows no tooltip.
class TbsSkinCaptionButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class State { Rest, Hot, Down };

    TbsSkinCaptionButton(const QString& sprite, const QSize& size, QWidget* parent);

    // The maximise button swaps in the restore picture while maximised.
    void setSprite(const QString& sprite);
    QString sprite() const { return sprite_; }
    State state() const;

    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString sprite_;
    QSize size_;
    QSvgRenderer* renderer_;
    bool hot_ = false;
};
