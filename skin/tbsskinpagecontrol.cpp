/*
 * Builds a tabbed page control from a tab bar and a page stack, with tab and page sharing one
 * index. Changing the current tab drives the stack, and each added page's window title becomes its
 * tab's text. Both widgets paint in the dark frame skin, the tab bar drawing every tab itself.
 */
#include "skin/tbsskinpagecontrol.h"

#include "skin/palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStackedWidget>

TbsSkinPageControl::TbsSkinPageControl(QWidget* parent)
    : QWidget(parent), tabs_(new TbsSkinTabBar(this)), pages_(new QStackedWidget(this)) {
    // The paint event fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
}

void TbsSkinPageControl::addPage(QWidget* page) {
    // Adding to the stack and the bar in the same call keeps their indices matched; the title is
    // read only here.
    pages_->addWidget(page);
    tabs_->addTab(page->windowTitle());
}

int TbsSkinPageControl::count() const { return pages_->count(); }
int TbsSkinPageControl::currentIndex() const { return pages_->currentIndex(); }
QWidget* TbsSkinPageControl::currentPage() const { return pages_->currentWidget(); }

void TbsSkinPageControl::setCurrentIndex(int index) {
    tabs_->setCurrentIndex(index);
    pages_->setCurrentIndex(index);
}

// Insets the page by 1 pixel on the left, right and bottom, inside the frame line; a
// 200-pixel-wide control gives a 198-wide page at x 1.
QRect TbsSkinPageControl::pageRect() const { return QRect(1, kTabHeight, width() - 2, height() - kTabHeight - 1); }

void TbsSkinPageControl::resizeEvent(QResizeEvent*) {
    tabs_->setGeometry(0, 0, width(), kTabHeight);
    pages_->setGeometry(pageRect());
}

void TbsSkinPageControl::paintEvent(QPaintEvent*) {
    const Skin skin = SkinByName("bsSkinData1");
    QPainter p(this);
    p.fillRect(rect(), skin.background);
    p.setPen(skin.frame);
    // With a 1-pixel pen this rectangle's lines fall at x 0 and width-1 and at y kTabHeight-1 and
    // height-1, just round pageRect.
    p.drawRect(QRect(0, kTabHeight - 1, width() - 1, height() - kTabHeight));
}

TbsSkinTabBar::TbsSkinTabBar(QWidget* parent) : QTabBar(parent) {
    setFont(TabFont());
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

QSize TbsSkinTabBar::tabSizeHint(int index) const {
    // The width is the text's advance plus 12 pixels of padding; the height is fixed, whatever the
    // font.
    return {fontMetrics().horizontalAdvance(tabText(index)) + 12, TbsSkinPageControl::kTabHeight};
}

void TbsSkinTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), TabColors::Strip);
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < count(); ++i) {
        // Leaves 2 pixels of strip above each tab and a 1-pixel gap to its right neighbour.
        const QRect r = tabRect(i).adjusted(0, 2, -1, 0);
        const bool active = i == currentIndex();
        const bool hot = underMouse() && r.contains(mouse);
        const TabLook& look = active ? TabColors::Active : TabColors::Inactive;
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, look.top);
        g.setColorAt(0.45, look.middle);
        g.setColorAt(1, look.bottom);
        p.fillRect(r, g);
        p.setPen(look.edge);
        p.drawLine(r.topLeft(), r.topRight());
        // Only inactive tabs change their text colour under the mouse.
        p.setPen(hot && !active ? TabColors::HotText : look.text);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, tabText(i));
    }
}
