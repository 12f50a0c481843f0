/*
 * Reports, through the callback, when a button in the row has held the pointer or the keyboard
 * focus for kRestMs, and when it stops holding both. The event filter tracks one pointer row and
 * one focus row from enter, leave, hide and focus events, then update() checks every row. A held
 * row starts its single-shot timer unless that row is already reported or its timer is running.
 * The timeout marks the row reported and reports true. A row no longer held stops its timer, and
 * reports false only if true was reported.
 */
#include "app/channelrest.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

ChannelRest::ChannelRest(const std::vector<QWidget*>& buttons, Report report, QObject* parent)
    : QObject(parent), buttons_(buttons), report_(std::move(report)), reported_(buttons.size(), false) {
    for (size_t row = 0; row < buttons_.size(); ++row) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(kRestMs);
        connect(timer, &QTimer::timeout, this, [this, row] {
            reported_[row] = true;
            report_(int(row), true);
        });
        timers_.push_back(timer);
        // Null entries keep their place, so row numbers still match the callers' indices, but no
        // events are watched for them.
        if (buttons_[row]) buttons_[row]->installEventFilter(this);
    }
}

bool ChannelRest::eventFilter(QObject* watched, QEvent* e) {
    const auto it = std::find(buttons_.begin(), buttons_.end(), watched);
    if (it != buttons_.end()) {
        const int row = int(it - buttons_.begin());
        switch (e->type()) {
        case QEvent::Enter: pointer_ = row; break;
        case QEvent::Leave:
        case QEvent::Hide:
            if (pointer_ == row) pointer_ = -1;
            if (e->type() == QEvent::Hide && focus_ == row) focus_ = -1;
            break;
        case QEvent::FocusIn: focus_ = row; break;
        case QEvent::FocusOut:
            if (focus_ == row) focus_ = -1;
            break;
        // Events other than these leave both rows unchanged, so update() is skipped.
        default: return QObject::eventFilter(watched, e);
        }
        update();
    }
    return QObject::eventFilter(watched, e);
}

void ChannelRest::update() {
    for (size_t row = 0; row < buttons_.size(); ++row) {
        // One row can be under the pointer while another has the focus, so two rows may be resting
        // at once.
        const bool resting = int(row) == pointer_ || int(row) == focus_;
        if (resting) {
            if (!reported_[row] && !timers_[row]->isActive()) timers_[row]->start();
            continue;
        }
        timers_[row]->stop();
        if (reported_[row]) {
            reported_[row] = false;
            report_(int(row), false);
        }
    }
}
