#pragma once
// Moments in which the machine itself stood still: a probe thread on each
// CPU, ahead of everything else (SCHED_FIFO, where the system allows it),
// wakes every 2 ms and notes each wake that came much later than asked. Such
// a thread is only late when its CPU ran nothing at all, not even it: a
// virtual machine's host running others, a firmware interrupt. No player can
// be heard through that, so a test of the sound can tell those moments from
// the player's own faults. Times are SteadySeconds(), the player's clock.
#include "player/live/mediaclock.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class MachineStalls {
public:
    struct Stall {
        double from = 0, to = 0;  // when the probe should have woken, when it did
        int cpu = 0;
    };

    // Stalls of at least `shortest` seconds are noted.
    explicit MachineStalls(double shortest) : shortest_(shortest) {
        const int cpus = int(std::thread::hardware_concurrency());
        for (int cpu = 0; cpu < cpus; ++cpu) probes_.emplace_back([this, cpu] { probe(cpu); });
    }
    ~MachineStalls() {
        stop_ = true;
        for (std::thread& t : probes_) t.join();
    }
    MachineStalls(const MachineStalls&) = delete;
    MachineStalls& operator=(const MachineStalls&) = delete;

    // False where a probe could not be put ahead of ordinary work or on its
    // CPU: its lateness could then be ordinary load, and nothing is noted.
    bool watching() const { return watching_; }

    std::vector<Stall> stalls() const {
        std::lock_guard lock(mutex_);
        return stalls_;
    }

    // The stretches in which some CPU stood still, with stalls that touch or
    // overlap as one: one CPU out after the other is as bad as both at once,
    // as a thread cannot move over from a CPU that does not run. `cpu` is
    // that of the longest stall in it.
    std::vector<Stall> stretches() const {
        std::vector<Stall> all = stalls(), joined;
        std::sort(all.begin(), all.end(), [](const Stall& a, const Stall& b) { return a.from < b.from; });
        double longest = 0;
        for (const Stall& s : all) {
            if (joined.empty() || s.from > joined.back().to + kTouching) {
                joined.push_back(s);
                longest = 0;
            } else {
                joined.back().to = std::max(joined.back().to, s.to);
            }
            if (s.to - s.from > longest) longest = s.to - s.from, joined.back().cpu = s.cpu;
        }
        return joined;
    }

private:
    static constexpr double kTouching = 0.01;  // seconds between two stalls that count as one

    void probe(int cpu) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        sched_param first{};
        first.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (pthread_setaffinity_np(pthread_self(), sizeof only, &only) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &first) != 0) {
            watching_ = false;
            return;
        }
        while (!stop_) {
            const double asked = SteadySeconds() + 0.002;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double woke = SteadySeconds();
            if (woke - asked >= shortest_) {
                std::lock_guard lock(mutex_);
                stalls_.push_back({asked, woke, cpu});
            }
        }
    }

    const double shortest_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{true};
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    std::vector<std::thread> probes_;
};
