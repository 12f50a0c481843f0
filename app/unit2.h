#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TForm2;
}
class TbsBusinessSkinForm;

// The offer dialog: one promotional picture which, when clicked, hands the
// offer link to the desktop's web browser. Made, shown modally and freed
// each time a channel node is selected.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    // ShowModal's result when the dialog was closed by its close button or menu.
    static constexpr int mrCancel = 2;
    // An affiliate redirect to the offer page: a host and nothing else.
    static const char* const OfferLink;

    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // Centred on the owner's window, then modal until closed.
    int ShowModal();

    void Image1Click();

    TbsBusinessSkinForm* bsBusinessSkinForm1 = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::unique_ptr<Ui::TForm2> ui_;
};
