#pragma once

// Holds the threads of one name where they are, as a stop of the process (a suspend) would, while
// the rest of the test and the server run on.

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace testing_threads {

class ThreadFreeze {
  public:
    explicit ThreadFreeze(const std::string& name) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            held_.fetch_add(1);
            while (!thawed_.load()) {
                const timespec nap{0, 1000000};
                ::nanosleep(&nap, nullptr);
            }
            held_.fetch_sub(1);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &old_);
        thawed_ = false;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (const dirent* e = ::readdir(dir)) {
                std::string comm;
                std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
                if (comm == name) {
                    ::syscall(SYS_tgkill, ::getpid(), std::atoi(e->d_name), SIGUSR2);
                    ++frozen_;
                }
            }
            ::closedir(dir);
        }
        // A signal is taken when its thread next runs: what the test does from here must find every
        // thread held.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (held_.load() < frozen_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ThreadFreeze() { thaw(); }
    ThreadFreeze(const ThreadFreeze&) = delete;
    ThreadFreeze& operator=(const ThreadFreeze&) = delete;
    void thaw() {
        if (thawed_.exchange(true)) return;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(20));  // out of the handler before it is taken away
        ::sigaction(SIGUSR2, &old_, nullptr);
    }
    int frozen() const { return frozen_; }

  private:
    static inline std::atomic<bool> thawed_{true};
    static inline std::atomic<int> held_{0};  // threads inside the handler
    struct sigaction old_ {};
    int frozen_ = 0;
};

}  // namespace testing_threads
