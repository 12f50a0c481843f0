#pragma once

#include <pthread.h>

#include <system_error>

// A mutex whose holder runs at the priority of whoever waits for it. The
// sound output thread runs ahead of ordinary work; with a plain mutex, an
// ordinary thread put aside while it holds one the sound thread needs (the
// clock, the queue of sound) would keep it waiting behind everything else
// on the machine, and the card would run dry.
class InheritingMutex {
public:
    InheritingMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        const int rc = pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "mutex");
    }
    ~InheritingMutex() { pthread_mutex_destroy(&mutex_); }
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;

    void lock() {
        if (const int rc = pthread_mutex_lock(&mutex_); rc != 0)
            throw std::system_error(rc, std::generic_category(), "mutex");
    }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};
