/*
 * Keeps one stall margin for the whole process, guarded by a mutex. Margin lets that margin shrink
 * linearly from the moment it was set, and Stalled replaces it only when the new want is larger
 * than what is left of it.
 */
#include "player/live/sound/stallmemory.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_mutex;
double g_grown = 0;  // the margin a stall asked for ...
double g_at = 0;     // ... and when

}  // namespace

namespace StallMemory {

double Margin(double base, double at) {
    std::lock_guard lock(g_mutex);
    // For example, 0.38 set at 100 leaves 0.38 − 0.005 × 30 = 0.23 at 130, and never less than
    // base.
    const double left = g_grown - kShrinkPerSecond * std::max(0.0, at - g_at);
    return std::max(base, left);
}

void Stalled(double seconds, double at) {
    const double wanted = std::min(kMost, seconds + kSpare);
    std::lock_guard lock(g_mutex);
    const double left = g_grown - kShrinkPerSecond * std::max(0.0, at - g_at);
    if (wanted <= left) return;
    g_grown = wanted;
    g_at = at;
}

void Forget() {
    std::lock_guard lock(g_mutex);
    g_grown = 0;
    g_at = 0;
}

}  // namespace StallMemory
