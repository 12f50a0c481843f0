/*
 * Samples from the recorder's thread run through the detector, and any beep times it finds are
 * appended under the mutex, so beeps() can copy them from another thread.
 */
#include "bench/soundmonitor.h"

#include <cstdlib>

SoundMonitor::SoundMonitor()
    : recorder_(
          "zap_bench", kRate, [this](const int16_t* samples, size_t count, double at) { heard(samples, count, at); },
          std::getenv("ZAP_LOG") != nullptr) {}

std::vector<double> SoundMonitor::beeps() const {
    std::lock_guard lock(mutex_);
    return beeps_;
}

void SoundMonitor::heard(const int16_t* samples, size_t count, double at) {
    if (!samples) {
        detector_.reset();
        return;
    }
    std::vector<double> found;
    detector_.feed(samples, count, at, found);
    // Returning here means the mutex is taken only when beeps were found.
    if (found.empty()) return;
    std::lock_guard lock(mutex_);
    beeps_.insert(beeps_.end(), found.begin(), found.end());
}
