#include "skin/tbsbusinessskinform.h"

#include "platform/focusnewshold.h"
#include "platform/windowmove.h"
#include "skin/palette.h"
#include "skin/tbsskincaptionbutton.h"
#include "skin/tbsskinpopupmenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

const char* const kMinimizeSprite = ":/images/frame/minimize.svg";
const char* const kMaximizeSprite = ":/images/frame/maximize.svg";
const char* const kRestoreSprite = ":/images/frame/restore.svg";
const char* const kCloseSprite = ":/images/frame/close.svg";
constexpr int kCaptionLeft = 8;

// The window menu's captions: single-byte GB2312 text in the original.
const char* const kMinimizeCaption = "最小化(&N)";
const char* const kMaximizeCaption = "最大化(&X)";
const char* const kRestoreCaption = "恢复(&R)";
const char* const kRollUpCaption = "卷起(&L)";
const char* const kCloseCaption = "关闭(&C)";
const char* const kCloseShortcutText = "Alt+F4";

bool IsApplicationWindow(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return w->isVisible() && (type == Qt::Window || type == Qt::Dialog);
}

}  // namespace

static void InitSkinResources() { Q_INIT_RESOURCE(skin); }  // they live in a static library

TbsBusinessSkinForm::TbsBusinessSkinForm(QWidget* form, BorderIcons icons, const QSize& outerSize)
    : QObject(form), form_(form), icons_(icons) {
    InitSkinResources();
    setObjectName("bsBusinessSkinForm1");
    form_->setWindowFlags(form_->windowFlags() | Qt::FramelessWindowHint);
    form_->setContentsMargins(kBorderWidth, kCaptionHeight, kBorderWidth, kBorderWidth);
    form_->setFixedSize(outerSize);

    // Right to left the window's edge, Close, Maximise, Minimise; a kind
    // missing from the border icons has no button, Close always has one.
    if (icons_ & biMinimize) minimize_ = addButton("MinimizeButton", kMinimizeSprite, 25, "Minimise");
    if (icons_ & biMaximize) maximize_ = addButton("MaximizeButton", kMaximizeSprite, 25, "Maximise");
    close_ = addButton("CloseButton", kCloseSprite, 43, "Close");
    if (minimize_) connect(minimize_, &QAbstractButton::clicked, this, &TbsBusinessSkinForm::minimizeApplication);
    if (maximize_) connect(maximize_, &QAbstractButton::clicked, this, [this] { maximized_ ? restore() : maximize(); });
    connect(close_, &QAbstractButton::clicked, this, &TbsBusinessSkinForm::closeForm);

    layoutButtons();
    form_->setMask(WindowShape(form_->size()));
    form_->installEventFilter(this);
}

TbsSkinCaptionButton* TbsBusinessSkinForm::addButton(const QString& name, const QString& sprite, int width,
                                                     const QString& accessibleName) {
    auto* button = new TbsSkinCaptionButton(sprite, QSize(width, kCaptionHeight), form_);
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    return button;
}

QRegion TbsBusinessSkinForm::WindowShape(const QSize& size) {
    const int w = size.width(), h = size.height();
    QRegion shape(0, 0, w, h);
    const int cut[] = {4, 2, 1, 1};
    for (int row = 0; row < 4; ++row) {
        const int c = cut[row];
        shape -= QRegion(0, row, c, 1);
        shape -= QRegion(w - c, row, c, 1);
        shape -= QRegion(0, h - 1 - row, c, 1);
        shape -= QRegion(w - c, h - 1 - row, c, 1);
    }
    return shape;
}

void TbsBusinessSkinForm::layoutButtons() {
    int right = form_->width() - kButtonsRightGap;
    for (TbsSkinCaptionButton* b : {close_, maximize_, minimize_}) {
        if (!b) continue;
        right -= b->width();
        b->move(right, 0);
    }
}

QRect TbsBusinessSkinForm::captionRect() const {
    const int buttonsLeft = (minimize_ ? minimize_ : maximize_ ? maximize_ : close_)->x();
    return QRect(kCaptionLeft, 0, qMax(0, buttonsLeft - kCaptionLeft), kCaptionHeight);
}

TbsBusinessSkinForm::Hit TbsBusinessSkinForm::hitTest(const QPoint& pos) const {
    if (!form_->rect().contains(pos)) return Hit::Client;
    if (pos.y() < kCaptionHeight) {
        for (const TbsSkinCaptionButton* b : {minimize_, maximize_, close_})
            if (b && b->geometry().contains(pos)) return Hit::Button;
        return Hit::Caption;
    }
    if (pos.x() < kBorderWidth || pos.x() >= form_->width() - kBorderWidth || pos.y() >= form_->height() - kBorderWidth)
        return Hit::Border;
    return Hit::Client;
}

// ---- states --------------------------------------------------------------------------

TbsBusinessSkinForm::~TbsBusinessSkinForm() = default;

void TbsBusinessSkinForm::setBounds(const QRect& bounds) {
    // Unlocked only for the moment of the change: the window manager and the
    // mouse never get a size range to play with.
    form_->setMinimumSize(0, 0);
    form_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form_->setGeometry(bounds);
    form_->setFixedSize(bounds.size());
}

void TbsBusinessSkinForm::minimizeApplication() {
    minimizedWithForm_.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != form_ && IsApplicationWindow(w)) minimizedWithForm_ << w;
    holdFocusNews();
    for (const QPointer<QWidget>& w : minimizedWithForm_) w->showMinimized();
    // They come back once the form is back on screen (see eventFilter).
    formWentAway_ = false;
    if (QWindow* handle = form_->windowHandle(); handle && !minimizedWithForm_.isEmpty())
        handle->installEventFilter(this);
    form_->showMinimized();
}

// With a modal dialog open, focus news about a window it blocks makes Qt ask
// the window manager to activate the dialog, which undoes a minimise still
// under way (the form losing the focus as it goes is such news). So that
// news is kept from Qt until every window is off the screen; no longer than
// a moment where no window manager takes them away.
void TbsBusinessSkinForm::holdFocusNews() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    QList<QPointer<QWidget>> blocked{form_};
    for (const QPointer<QWidget>& w : minimizedWithForm_)
        if (w != modal && !w->isModal()) blocked << w;
    focusHold_ = std::make_unique<FocusNewsHold>(blocked);
    for (const QPointer<QWidget>& w : minimizedWithForm_)
        if (QWindow* handle = w->windowHandle()) handle->installEventFilter(this);
    constexpr int kLongestHoldMs = 2000;
    QTimer::singleShot(kLongestHoldMs, this, &TbsBusinessSkinForm::releaseFocusNews);
}

void TbsBusinessSkinForm::releaseFocusNews() {
    if (!focusHold_) return;
    focusHold_.reset();
    for (const QPointer<QWidget>& w : minimizedWithForm_)
        if (w && w->windowHandle()) w->windowHandle()->removeEventFilter(this);
}

void TbsBusinessSkinForm::restoreMinimizedWindows() {
    releaseFocusNews();
    if (QWindow* handle = form_->windowHandle()) handle->removeEventFilter(this);
    const QList<QPointer<QWidget>> windows = std::exchange(minimizedWithForm_, {});
    for (const QPointer<QWidget>& w : windows)
        if (w && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

void TbsBusinessSkinForm::maximize() {
    if (maximized_ || !(icons_ & biMaximize)) return;
    // A rolled-up window is maximised from, and restored to, its full height.
    restoreBounds_ = form_->geometry();
    if (rolledUp_) restoreBounds_.setHeight(unrolledHeight_);
    rolledUp_ = false;
    maximized_ = true;
    const QScreen* screen = form_->screen() ? form_->screen() : QGuiApplication::primaryScreen();
    setBounds(screen->availableGeometry());
    updateMaximizeButton();
    emit frameStateChanged();
}

void TbsBusinessSkinForm::restore() {
    if (!maximized_) return;
    maximized_ = false;
    rolledUp_ = false;
    setBounds(restoreBounds_);
    updateMaximizeButton();
    emit frameStateChanged();
}

void TbsBusinessSkinForm::rollUp() {
    if (rolledUp_ || !(icons_ & biRollUp)) return;
    unrolledHeight_ = form_->height();
    rolledUp_ = true;
    setBounds(QRect(form_->pos(), QSize(form_->width(), kCaptionHeight + kBorderWidth)));
    emit frameStateChanged();
}

void TbsBusinessSkinForm::rollDown() {
    if (!rolledUp_) return;
    rolledUp_ = false;
    setBounds(QRect(form_->pos(), QSize(form_->width(), unrolledHeight_)));
    emit frameStateChanged();
}

void TbsBusinessSkinForm::closeForm() { form_->close(); }

void TbsBusinessSkinForm::updateMaximizeButton() {
    if (!maximize_) return;
    maximize_->setSprite(maximized_ ? kRestoreSprite : kMaximizeSprite);
    maximize_->setAccessibleName(maximized_ ? "Restore" : "Maximise");
}

// ---- window menu ---------------------------------------------------------------------

QMenu* TbsBusinessSkinForm::popupWindowMenu(const QPoint& globalPos) {
    auto* menu = new TbsSkinPopupMenu(form_);
    menu->setObjectName("WindowMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const char* name, const QString& caption, void (TbsBusinessSkinForm::*action)()) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, action);
    };
    if (icons_ & biMinimize) add("Minimize", kMinimizeCaption, &TbsBusinessSkinForm::minimizeApplication);
    if (!maximized_ && (icons_ & biMaximize)) add("Maximize", kMaximizeCaption, &TbsBusinessSkinForm::maximize);
    if (maximized_ || rolledUp_)
        add("Restore", kRestoreCaption, rolledUp_ ? &TbsBusinessSkinForm::rollDown : &TbsBusinessSkinForm::restore);
    if ((icons_ & biRollUp) && !rolledUp_) add("RollUp", kRollUpCaption, &TbsBusinessSkinForm::rollUp);
    if (!menu->actions().isEmpty()) menu->addSeparator();
    // Shortcut text only: the menu does not react to the key.
    add("Close", QString("%1\t%2").arg(kCloseCaption, kCloseShortcutText), &TbsBusinessSkinForm::closeForm);
    menu->popup(globalPos);
    return menu;
}

// ---- events --------------------------------------------------------------------------

bool TbsBusinessSkinForm::eventFilter(QObject* watched, QEvent* e) {
    // The windows minimised with the form come back when the form is back on
    // screen, not at the first report that it is no longer minimised: the
    // window manager may report an older state while it is still taking the
    // form away, and restoring them then would leave them on screen alone.
    if (e->type() == QEvent::Expose && focusHold_) {
        const auto away = [](QWidget* w) { return !w || !w->windowHandle() || !w->windowHandle()->isExposed(); };
        if (away(form_) && std::ranges::all_of(minimizedWithForm_, away)) releaseFocusNews();
    }
    if (watched == form_->windowHandle() && e->type() == QEvent::Expose) {
        if (!form_->windowHandle()->isExposed())
            formWentAway_ = true;
        else if (formWentAway_ && !form_->isMinimized())
            QMetaObject::invokeMethod(this, &TbsBusinessSkinForm::restoreMinimizedWindows, Qt::QueuedConnection);
        return QObject::eventFilter(watched, e);
    }
    if (watched != form_) return QObject::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Paint: {
        QPainter p(form_);
        paintFrame(p);
        break;  // the form paints its own client area
    }
    case QEvent::Resize:
        layoutButtons();
        form_->setMask(WindowShape(form_->size()));
        break;
    case QEvent::ActivationChange:
    case QEvent::WindowTitleChange: form_->update(0, 0, form_->width(), kCaptionHeight); break;
    case QEvent::WindowStateChange:
        if (!form_->isMinimized()) {
            // Back from minimised, also when the window manager (a taskbar)
            // brought it back: hidden and shown again, it must come back normal.
            ForgetMinimisedStart(form_);
            if (formWentAway_ && form_->windowHandle() && form_->windowHandle()->isExposed()) restoreMinimizedWindows();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: mouseEvent(e); break;
    case QEvent::ContextMenu: {
        auto* me = static_cast<QContextMenuEvent*>(e);
        // The keyboard has no access to the title bar.
        if (me->reason() == QContextMenuEvent::Mouse && me->pos().y() < kCaptionHeight) {
            popupWindowMenu(me->globalPos());
            return true;
        }
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, e);
}

void TbsBusinessSkinForm::mouseEvent(QEvent* e) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint global = me->globalPosition().toPoint();
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        pressed_ = me->button() == Qt::LeftButton && hitTest(me->position().toPoint()) == Hit::Caption;
        moving_ = false;
        pressGlobal_ = global;
        pressWindowPos_ = form_->pos();
        break;
    case QEvent::MouseMove:
        if (!pressed_ || !(me->buttons() & Qt::LeftButton) || maximized_) break;
        if (!moving_) {
            if ((global - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) break;
            // The window manager moves the window when there is one, with its
            // own rules for screen edges; else the window follows the mouse.
            // Only once the mouse has gone some way: a click or a double
            // click must stay the window's own.
            if (StartSystemMove(form_, pressGlobal_)) {
                pressed_ = false;
                break;
            }
            moving_ = true;
        }
        form_->move(pressWindowPos_ + global - pressGlobal_);
        break;
    case QEvent::MouseButtonRelease: pressed_ = moving_ = false; break;
    case QEvent::MouseButtonDblClick:
        pressed_ = moving_ = false;
        // This fixed-size window never maximises on a double click: it rolls up and back.
        if (me->button() == Qt::LeftButton && hitTest(me->position().toPoint()) == Hit::Caption && (icons_ & biRollUp))
            rolledUp_ ? rollDown() : rollUp();
        break;
    default: break;
    }
}

void TbsBusinessSkinForm::paintFrame(QPainter& p) const {
    const int w = form_->width(), h = form_->height();
    QLinearGradient caption(0, 0, 0, kCaptionHeight);
    caption.setColorAt(0, FrameSkin::CaptionTop);
    caption.setColorAt(1, FrameSkin::CaptionBottom);
    p.fillRect(QRect(0, 0, w, kCaptionHeight), caption);
    p.fillRect(QRect(0, kCaptionHeight - 1, w, 1), FrameSkin::CaptionLine);
    p.fillRect(QRect(0, kCaptionHeight, kBorderWidth, h - kCaptionHeight), FrameSkin::Border);
    p.fillRect(QRect(w - kBorderWidth, kCaptionHeight, kBorderWidth, h - kCaptionHeight), FrameSkin::Border);
    if (h > kCaptionHeight) {
        const QRect bottom(0, h - kBorderWidth, w, kBorderWidth);
        QLinearGradient g(bottom.topLeft(), bottom.bottomLeft());
        g.setColorAt(0, FrameSkin::BottomTop);
        g.setColorAt(1, FrameSkin::BottomBottom);
        p.fillRect(bottom, g);
    }

    const QRect text = captionRect();
    p.setClipRect(text);  // cut off where the buttons begin
    p.setFont(CaptionFont());
    p.setPen(form_->isActiveWindow() ? FrameSkin::ActiveCaption : FrameSkin::InactiveCaption);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, form_->windowTitle());
}
