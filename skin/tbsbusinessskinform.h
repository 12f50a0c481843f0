#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <memory>

class FocusNewsHold;
class QMenu;
class QPainter;
class QWidget;
class TbsSkinCaptionButton;

// The skin form: takes a top-level window's frame over. The window gets no
// frame from the desktop; this component paints one of its own (a 30-pixel
// title bar, 3-pixel borders, rounded corners cut out of the window's shape),
// places the title-bar buttons, moves the window when its title bar is
// dragged, opens the window menu and keeps the frame's states: normal,
// maximised, rolled up, minimised with the application. The window's client
// area is its contents rectangle. Only maximise, restore and roll-up change
// the window's size; the mouse and the window manager cannot.
class TbsBusinessSkinForm : public QObject {
    Q_OBJECT

public:
    enum BorderIcon {
        biSystemMenu = 0x01,
        biMinimize = 0x02,
        biMaximize = 0x04,
        biRollUp = 0x08,
        biMinimizeToTray = 0x10,
    };
    Q_DECLARE_FLAGS(BorderIcons, BorderIcon)
    Q_FLAG(BorderIcons)

    static constexpr int kCaptionHeight = 30;
    static constexpr int kBorderWidth = 3;
    static constexpr int kButtonsRightGap = 6;  // from the last button to the window's right edge

    enum class Hit { Client, Caption, Button, Border };
    Q_ENUM(Hit)

    // The form becomes a frameless top-level window of the given outer size.
    TbsBusinessSkinForm(QWidget* form, BorderIcons icons, const QSize& outerSize);
    ~TbsBusinessSkinForm() override;

    QWidget* form() const { return form_; }
    BorderIcons borderIcons() const { return icons_; }

    // What lies under a point of the form.
    Hit hitTest(const QPoint& pos) const;
    // Where the caption text is drawn: from its left margin to the first button.
    QRect captionRect() const;
    // The window's outline for an outer size: the corners' outermost rows are
    // shortened by 4, 2, 1 and 1 pixels.
    static QRegion WindowShape(const QSize& size);

    bool isMaximized() const { return maximized_; }
    bool isRolledUp() const { return rolledUp_; }

    // Frame actions, as the title-bar buttons and the window menu do them.
    void minimizeApplication();
    void maximize();
    void restore();
    void rollUp();
    void rollDown();
    void closeForm();
    // Opens the window menu at a point of the screen; it deletes itself once closed.
    QMenu* popupWindowMenu(const QPoint& globalPos);

signals:
    void frameStateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TbsSkinCaptionButton* addButton(const QString& name, const QString& sprite, int width,
                                    const QString& accessibleName);
    void setBounds(const QRect& bounds);
    void layoutButtons();
    void paintFrame(QPainter& p) const;
    void updateMaximizeButton();
    void mouseEvent(QEvent* e);
    void restoreMinimizedWindows();
    void holdFocusNews();
    void releaseFocusNews();

    QWidget* form_;
    BorderIcons icons_;
    TbsSkinCaptionButton* minimize_ = nullptr;
    TbsSkinCaptionButton* maximize_ = nullptr;
    TbsSkinCaptionButton* close_ = nullptr;

    bool maximized_ = false;
    QRect restoreBounds_;
    bool rolledUp_ = false;
    int unrolledHeight_ = 0;

    // A press on the title bar becomes a move once the mouse has gone far enough.
    bool pressed_ = false;
    bool moving_ = false;
    QPoint pressGlobal_;
    QPoint pressWindowPos_;

    QList<QPointer<QWidget>> minimizedWithForm_;
    bool formWentAway_ = false;  // off the screen since the minimise that took them along
    // While the windows minimised with a modal dialog open go away.
    std::unique_ptr<FocusNewsHold> focusHold_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TbsBusinessSkinForm::BorderIcons)
