#pragma once
// The beeps the sound server plays, as a listener hears them: found in the
// default sink's monitor (MonitorRecorder) and kept with the times the sink
// played them.
#include "bench/beepdetector.h"
#include "bench/monitorrecorder.h"

#include <mutex>
#include <string>
#include <vector>

class SoundMonitor {
public:
    SoundMonitor();

    // Empty when recording, else why not.
    std::string error() const { return recorder_.error(); }
    // When each beep was heard (steady-clock seconds, as Now() in the bench).
    std::vector<double> beeps() const;

private:
    static constexpr int kRate = 48000;
    void heard(const int16_t* samples, size_t count, double at);

    BeepDetector detector_{kRate};  // on the recorder's thread only
    mutable std::mutex mutex_;
    std::vector<double> beeps_;
    // Last: it starts calling heard() as it is made, and stops before the rest goes.
    MonitorRecorder recorder_;
};
