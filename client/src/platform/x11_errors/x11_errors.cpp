/*
 * Routes Xlib's asynchronous errors to the code that sent the failing requests. A trap notes the
 * next request serial and joins one process-wide list, which the handler searches from the newest
 * back by connection and serial. One mutex guards the list and the traps' error fields, since
 * threads share them.
 */
#include "platform/x11_errors/x11_errors.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tamvex {

namespace {

// The open traps, innermost last. The handler runs on whichever thread reads the error, with
// that connection's lock held; it takes only this mutex, which no holder keeps across an Xlib call.
std::mutex& traps_mutex() {
    static std::mutex m;
    return m;
}

std::vector<XErrorTrap*>& traps() {
    static std::vector<XErrorTrap*> v;
    return v;
}

std::atomic<void (*)()> g_connection_lost{nullptr};

// Ends with _Exit even if the callback returns, so no static destructors run while other threads
// still use their globals.
int on_connection_lost(Display*) {
    if (auto end = g_connection_lost.load()) end();
    std::_Exit(1);
}

}  // namespace

int dispatch_x_error(Display* display, XErrorEvent* e) {
    std::lock_guard lock(traps_mutex());
    auto& open = traps();
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        XErrorTrap* t = *it;
        // With first_serial_ 120, an error of request 119 goes on to an outer trap or is dropped.
        if (t->display_ != display || e->serial < t->first_serial_) continue;
        if (t->error_ == 0) t->error_ = e->error_code;
        break;
    }
    return 0;
}

void install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(dispatch_x_error);
        XSetIOErrorHandler(on_connection_lost);
    });
}

void set_x_connection_lost(void (*end)()) {
    g_connection_lost = end;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {
    install_x_error_handler();
    std::lock_guard lock(traps_mutex());
    traps().push_back(this);
}

XErrorTrap::~XErrorTrap() {
    std::lock_guard lock(traps_mutex());
    auto& open = traps();
    // Removed by value: traps of other threads share the list, so this one need not be last.
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

int XErrorTrap::error() const {
    std::lock_guard lock(traps_mutex());
    return error_;
}

void XErrorTrap::reset() {
    const unsigned long next = NextRequest(display_);
    std::lock_guard lock(traps_mutex());
    error_ = 0;
    first_serial_ = next;
}

}  // namespace tamvex
