#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QTimer;
class QWidget;

// Tells when the pointer has rested on one of a row of buttons for a moment,
// or the keyboard focus has (which counts the same), and when that ends:
// the demo channels use it to let a channel come in before it is clicked.
class ChannelRest : public QObject {
public:
    static constexpr int kRestMs = 300;
    using Report = std::function<void(int row, bool resting)>;

    ChannelRest(const std::vector<QWidget*>& buttons, Report report, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void update();

    std::vector<QWidget*> buttons_;
    Report report_;
    int pointer_ = -1, focus_ = -1;  // the row under the pointer, with the focus
    std::vector<QTimer*> timers_;
    std::vector<bool> reported_;  // told as resting
};
