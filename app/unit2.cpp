#include "app/unit2.h"

#include "app/handler.h"
#include "platform/shell.h"
#include "skin/tbsbusinessskinform.h"
#include "ui_unit2.h"

#include <QKeyEvent>

const char* const TForm2::OfferLink = "http://offer.kelvora-partners.example";

static void InitResources() { Q_INIT_RESOURCE(resources); }  // they live in a static library

TForm2::TForm2(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TForm2>()) {
    InitResources();
    ui_->setupUi(this);
    // Client area 286 x 306 inside the frame; a close button is all its title bar shows.
    bsBusinessSkinForm1 =
        new TbsBusinessSkinForm(this, TbsBusinessSkinForm::biMinimizeToTray,
                                QSize(286 + 2 * TbsBusinessSkinForm::kBorderWidth,
                                      306 + TbsBusinessSkinForm::kCaptionHeight + TbsBusinessSkinForm::kBorderWidth));
    connect(ui_->Image1, &QAbstractButton::clicked, this, HandlerSlot(this, &TForm2::Image1Click));
}

TForm2::~TForm2() = default;

int TForm2::ShowModal() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner) {
        // Centred by outer sizes (the frames are our own, so a window's
        // geometry is its outer bounds); never left of or above the
        // desktop's origin.
        const QRect o = owner->geometry();
        const QSize s = size();
        move(qMax(0, o.x() + (o.width() - s.width()) / 2), qMax(0, o.y() + (o.height() - s.height()) / 2));
    }
    exec();
    // The window that was active before, the owner, is active again; without
    // a window manager nobody else would give it back.
    if (owner && owner->isVisible()) owner->activateWindow();
    return mrCancel;  // the title bar's close is the only way out
}

void TForm2::Image1Click() {
    // Handed over on every click; the dialog stays open.
    ShellOpen(OfferLink);
}

void TForm2::keyPressEvent(QKeyEvent* e) {
    // Only the title bar closes the dialog: Esc does nothing here.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) return;
    QDialog::keyPressEvent(e);
}
