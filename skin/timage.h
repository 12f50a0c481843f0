#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A picture drawn unscaled from its top-left corner; whatever lies beyond the
// control is cut off. A click of the left mouse button on it is its clicked
// signal; it takes no keyboard focus, and for accessibility clients it is a
// button they can press.
class TImage : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)

public:
    explicit TImage(QWidget* parent = nullptr);

    QPixmap picture() const { return picture_; }
    void setPicture(const QPixmap& picture);
    QSize sizeHint() const override { return picture_.size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
};
