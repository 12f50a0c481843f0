#include "app/index.h"

#include "app/channelrest.h"

#include "app/application.h"
#include "app/catalogue.h"
#include "app/defaults.h"
#include "app/handler.h"
#include "app/unit2.h"
#include "browser/tembeddedwb.h"
#include "platform/ansitext.h"
#include "platform/hotkey.h"
#include "platform/programfile.h"
#include "platform/shell.h"
#include "platform/tempdir.h"
#include "player/twindowsmediaplayer.h"
#include "skin/alignlayout.h"
#include "skin/palette.h"
#include "skin/tbsbusinessskinform.h"
#include "storage/inifile.h"
#include "ui_index.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

int HotKeyId = 0;

namespace {

const char* const kCatalogueFile = "RizorurUVE.dat";
const char* const kPromotionFile = "TvAds.ini";
const char* const kPromotionSection = "VizID ADS";

// The demo channel table: one playlist on the content server per button.
const char* const kDemoPlaylists[10] = {
    "/tv_streams/b1699.asx", "/tv_streams/b3890.asx", "/tv_streams/b1636.asx", "/tv_streams/b5979.asx",
    "/tv_streams/b6048.asx", "/tv_streams/b4480.asx", "/tv_streams/b3344.asx", "/tv_streams/b2360.asx",
    "/tv_streams/b3298.asx", "/tv_streams/b5280.asx",
};

QString ContentServer() { return QStringLiteral("http://" KELVORA_CONTENT_SERVER); }

void SetColors(QWidget* w, QPalette::ColorRole bgRole, const QColor& bg, QPalette::ColorRole fgRole, const QColor& fg) {
    QPalette pal = w->palette();
    pal.setColor(bgRole, bg);
    pal.setColor(fgRole, fg);
    w->setPalette(pal);
}

}  // namespace

static void InitResources() { Q_INIT_RESOURCE(resources); }  // they live in a static library

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    InitResources();
    // The layout: components, their settings and event bindings.
    ui_->setupUi(this);
    AlignLayout::install(this);
    // The frame: outer size 718 x 471, the client area 712 x 438 inside the
    // 30-pixel title bar and the 3-pixel borders.
    bsBusinessSkinForm1 = new TbsBusinessSkinForm(
        this, TbsBusinessSkinForm::biMinimize | TbsBusinessSkinForm::biMaximize | TbsBusinessSkinForm::biRollUp,
        QSize(718, 471));
    setWindowIcon([] {
        QIcon icon;
        for (int size : {16, 32, 48}) icon.addFile(QString(":/images/kelvora%1.png").arg(size), QSize(size, size));
        return icon;
    }());
    setFont(FormFont());
    SetColors(this, QPalette::Window, SysColor::BtnFace, QPalette::WindowText, SysColor::WindowText);
    ui_->Panel2->setAutoFillBackground(true);

    QTreeWidget* tree = ui_->TreeView1;
    tree->setFont(TreeFont());
    SetColors(tree, QPalette::Base, SysColor::Window, QPalette::Text, SysColor::WindowText);
    connect(tree, &QTreeWidget::currentItemChanged, this, HandlerSlot(this, &TForm1::TreeView1Change));

    TEdit* ticker = ui_->Edit1;
    ticker->setFont(FormFont());
    ticker->setAutoFillBackground(true);
    SetColors(ticker, QPalette::Base, SysColor::Black, QPalette::Text, SysColor::Lime);

    // The same television on selected nodes: no selection tint.
    const QPixmap tv(":/images/tv16.png");
    ImageList1.addPixmap(tv, QIcon::Normal);
    ImageList1.addPixmap(tv, QIcon::Selected);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(6000);
    Timer1->setTimerType(Qt::PreciseTimer);  // a coarse timer steps up to 5% early or late
    connect(Timer1, &QTimer::timeout, this, HandlerSlot(this, &TForm1::Timer1Timer));
    Timer1->start();

    void (TForm1::*clicks[10])() = {
        &TForm1::bsSkinSpeedButton1Click,  &TForm1::bsSkinSpeedButton2Click, &TForm1::bsSkinSpeedButton3Click,
        &TForm1::bsSkinSpeedButton4Click,  &TForm1::bsSkinSpeedButton5Click, &TForm1::bsSkinSpeedButton6Click,
        &TForm1::bsSkinSpeedButton7Click,  &TForm1::bsSkinSpeedButton8Click, &TForm1::bsSkinSpeedButton9Click,
        &TForm1::bsSkinSpeedButton10Click,
    };
    std::vector<QWidget*> buttons;
    for (int i = 0; i < 10; ++i) {
        auto* button = findChild<QAbstractButton*>(QString("bsSkinSpeedButton%1").arg(i + 1));
        connect(button, &QAbstractButton::clicked, this, HandlerSlot(this, clicks[i]));
        buttons.push_back(button);
    }
    // A channel the pointer rests on comes in before it is clicked.
    new ChannelRest(
        buttons,
        [this](int row, bool resting) {
            if (TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1)
                player->restOnChannel(DemoChannelAddress(row), resting);
        },
        this);
    connect(ticker, &TEdit::clicked, this, HandlerSlot(this, &TForm1::Edit1Click));
    ui_->bsSkinPanel1->installEventFilter(this);

    RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    if (hotKeyRegistered_) UnregisterHotKey(this, HotKeyId);
}

TWindowsMediaPlayer* TForm1::WindowsMediaPlayer1() const { return ui_->WindowsMediaPlayer1; }

QString TForm1::StartPageAddress() { return ContentServer() + "/TVAPIS.htm"; }

QString TForm1::DemoChannelAddress(int row) { return ContentServer() + kDemoPlaylists[row]; }

std::string TForm1::CatalogueFileName() const {
    // The bytes of the program file's directory, whatever its name's encoding.
    return ProgramDirectory() + kCatalogueFile;
}

std::string TForm1::PromotionFileName() const { return std::string(FTempPath.data()) + kPromotionFile; }

// ---- start-up and shutdown ---------------------------------------------------

void TForm1::FormCreate() {
    // 1. Temporary-files directory.
    GetTempPath(260, FTempPath.data());
    // 2. Catalogue file, with its defaults when missing.
    if (!ProfileFileExists(CatalogueFileName())) WriteDefaultCatalogue(CatalogueFileName());
    // 3. Channel tree.
    Load("VizID");
    // 4. Promotion file, with its defaults when missing.
    if (!ProfileFileExists(PromotionFileName())) WriteDefaultPromotions(PromotionFileName());
    // 5. Start page; loads in the background. The media engine starts once it
    //    is drawn (it would slow the page down).
    if (TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1)
        connect(ui_->EmbeddedWB2, &QWebEngineView::loadFinished, player, &TWindowsMediaPlayer::startEngineSoon,
                Qt::SingleShotConnection);
    ui_->EmbeddedWB2->Navigate(StartPageAddress());
    // 6. Hand cursor: Qt's PointingHandCursor is the system hand; the layout
    //    gives it to the demo buttons and the ticker.
    // 7. The ticker's focus filter stands in front of its own event handling.
    FEditWndProc = [](QEvent*) { return false; };  // false: on to the ticker itself
    ui_->Edit1->installEventFilter(this);
    // 8. Hide key.
    HotKeyId = int(quint16(GlobalAddAtom("MyHotKey"))) - 0xC000;
    hotKeyRegistered_ = RegisterHotKey(this, HotKeyId, 0, VK_HOME);
}

void TForm1::FormClose() {
    closed_ = true;
    UnregisterHotKey(this, HotKeyId);
    hotKeyRegistered_ = false;
    if (TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1) {
        // Nothing may reach the player once it is gone: resizes and queued
        // hide-key events check this pointer.
        ui_->WindowsMediaPlayer1 = nullptr;
        std::unique_ptr<TWindowsMediaPlayer> destroy(player);
        player->close();
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    e->accept();
    if (!closed_) RunHandler([this] { FormClose(); });
}

// ---- catalogue -----------------------------------------------------------------

void TForm1::Load(const std::string& name) {
    if (name != "VizID") return;
    QTreeWidget* tree = nullptr;
    for (QTreeWidget* t : findChildren<QTreeWidget*>())
        if (t->objectName().compare("Treeview1", Qt::CaseInsensitive) == 0) {
            tree = t;
            break;
        }
    if (!tree) return;

    const std::vector<CatalogueCategory> catalogue = ReadCatalogue(CatalogueFileName());
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(qsizetype(catalogue.size()));
    for (const CatalogueCategory& category : catalogue) {
        auto* node = new QTreeWidgetItem(QStringList(AnsiToText(category.name)));
        node->setIcon(0, ImageList1);
        for (const std::string& channel : category.channels) {
            auto* child = new QTreeWidgetItem(node, QStringList(AnsiToText(channel)));
            child->setIcon(0, ImageList1);
        }
        nodes.append(node);
    }
    tree->addTopLevelItems(nodes);
}

// ---- channel selection ---------------------------------------------------------

void TForm1::TreeView1Change(QTreeWidgetItem*) {
    const QTreeWidgetItem* selected = ui_->TreeView1->currentItem();
    if (!selected) return;
    int level = 0;
    for (const QTreeWidgetItem* p = selected->parent(); p; p = p->parent()) ++level;
    if (level != 1) return;  // categories open nothing
    // A fresh dialog each time, modal: the tree's click or key press ends
    // only once it has closed.
    TForm2 offer(this);
    offer.ShowModal();
}

// ---- layout ----------------------------------------------------------------------

void TForm1::resizeEvent(QResizeEvent* e) {
    // The layout has realigned the children (their resize handlers ran)
    // before the window reports its own new size.
    QWidget::resizeEvent(e);
    RunHandler([this] { FormResize(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ui_->Edit1 && FEditWndProc) {
        bool filtered = false;
        RunHandler([&] { filtered = EditWndProc(e); });
        return filtered;
    }
    // The content area's layout has placed the browser and the player by now.
    if (watched == ui_->bsSkinPanel1 && e->type() == QEvent::Resize) RunHandler([this] { bsSkinPanel1Resize(); });
    return QWidget::eventFilter(watched, e);
}

void TForm1::setVisible(bool visible) {
    const bool first = visible && !centred_;
    if (first) {
        // Centred on the desktop the first time only, and before the window
        // is mapped: a move while it is being shown can leave Qt's idea of
        // where the window is behind what a window manager made of it.
        centred_ = true;
        const QRect desktop = screen() ? screen()->virtualGeometry() : QRect();
        const QSize outer = size();  // frameless: the window is all outer size
        move(desktop.x() + (desktop.width() - outer.width()) / 2,
             desktop.y() + (desktop.height() - outer.height()) / 2);
    }
    QWidget::setVisible(visible);
    // With the keyboard from the start, also where no window manager gives
    // it (Qt asks once the window is mapped).
    if (first) activateWindow();
}

void TForm1::FormResize() {
    if (FPlaying && ui_->WindowsMediaPlayer1) ui_->WindowsMediaPlayer1->ShowRequest();
}

void TForm1::bsSkinPanel1Resize() {
    TEdit* ticker = ui_->Edit1;
    ticker->move(ui_->bsSkinPanel1->width() - ticker->width() - 80,
                 ui_->bsSkinPanel1->height() - ticker->height() - 48);
    ui_->Panel2->update();
    if (FPlaying && ui_->WindowsMediaPlayer1) ui_->WindowsMediaPlayer1->ShowRequest();
}

// ---- ticker --------------------------------------------------------------------------

bool TForm1::EditWndProc(QEvent* message) {
    // The ticker never reacts to getting the focus: no caret, no selection.
    if (message->type() == QEvent::FocusIn) return true;
    return FEditWndProc(message);
}

void TForm1::Timer1Timer() {
    const TIniFile ini(PromotionFileName());
    const std::vector<std::string> labels = ini.ListKeys(kPromotionSection);
    const std::size_t n = labels.size();
    if (n == 0) return;  // nothing to show: the ticker keeps its text
    const std::string current = ui_->Edit1->ansiText();
    std::size_t k = n;
    for (std::size_t p = 0; p < n; ++p)
        if (labels[p] == current) {
            k = p;
            break;
        }
    ui_->Edit1->setAnsiText(labels[(k + 1) % n]);
}

void TForm1::Edit1Click() {
    const TIniFile ini(PromotionFileName());
    ShellOpen(ini.ReadEntry(kPromotionSection, ui_->Edit1->ansiText(), ""));
}

// ---- demo channels -------------------------------------------------------------------

void TForm1::DemoChannelClick(int row) {
    TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1;
    if (!player) return;
    if (player->isHidden()) player->setVisible(true);
    player->setURL(DemoChannelAddress(row));
    FPlaying = true;
    player->ShowRequest();
}

void TForm1::bsSkinSpeedButton1Click() { DemoChannelClick(0); }
void TForm1::bsSkinSpeedButton2Click() { DemoChannelClick(1); }
void TForm1::bsSkinSpeedButton3Click() { DemoChannelClick(2); }
void TForm1::bsSkinSpeedButton4Click() { DemoChannelClick(3); }
void TForm1::bsSkinSpeedButton5Click() { DemoChannelClick(4); }
void TForm1::bsSkinSpeedButton6Click() { DemoChannelClick(5); }
void TForm1::bsSkinSpeedButton7Click() { DemoChannelClick(6); }
void TForm1::bsSkinSpeedButton8Click() { DemoChannelClick(7); }
void TForm1::bsSkinSpeedButton9Click() { DemoChannelClick(8); }
void TForm1::bsSkinSpeedButton10Click() { DemoChannelClick(9); }

// ---- hide key ------------------------------------------------------------------------

bool TForm1::event(QEvent* e) {
    if (e->type() == HotKeyEvent::eventType()) {
        const quint32 lParam = static_cast<HotKeyEvent*>(e)->lParam();
        RunHandler([&] { WMHotKey(lParam); });
        return true;
    }
    const bool handled = QWidget::event(e);
    const QEvent::Type t = e->type();
    if (t == QEvent::Show || t == QEvent::Hide || t == QEvent::WindowStateChange)
        if (TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1)
            player->setHoldChannels(isVisible() && !isMinimized());
    return handled;
}

void TForm1::WMHotKey(quint32 lParam) {
    const unsigned modifiers = lParam & 0xFFFF;
    const unsigned key = lParam >> 16;
    if (modifiers != 0 || key != VK_HOME) return;

    if (isVisible()) {
        hiddenAt_ = pos();
        hide();
    } else {
        // Back where it was (not centred again), as a normal window in front
        // of the others and with the keyboard focus.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        // Placed before it is mapped: a move while a window manager maps it
        // can leave Qt's idea of the window's position behind.
        if (windowState() == Qt::WindowNoState) move(hiddenAt_);
        show();
        // A full-screen player comes back with the window and takes the
        // front and the keyboard itself, once the window is on screen.
        TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1;
        if (!player || !player->isWindow()) {
            raise();
            activateWindow();
        }
    }

    TWindowsMediaPlayer* player = ui_->WindowsMediaPlayer1;
    if (!player) return;  // closing has destroyed it
    const auto first = player->settings();
    const short muted = first->mute();
    const auto second = player->settings();
    second->setMute(muted == 0 ? VARIANT_TRUE : VARIANT_FALSE);
}
