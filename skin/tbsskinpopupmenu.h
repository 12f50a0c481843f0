#pragma once

#include <QMenu>

// A pop-up menu in the dark frame skin: grey item text, white on the
// highlighted item, in Arial with a cell height of 14.
class TbsSkinPopupMenu : public QMenu {
    Q_OBJECT

public:
    explicit TbsSkinPopupMenu(QWidget* parent = nullptr);
};
