#pragma once

// Xlib has one error handler for the whole process. This module installs it once; a caller that
// waits for the outcome of its requests opens a trap on its connection and reads the first error
// of those requests after an XSync. Errors no trap waits for are dropped: a window that vanished
// between two requests must not end the process.

#include "platform/x11_errors/x11_handlers.h"

#include <X11/Xlib.h>

namespace tamvex {

// Takes the errors of the requests sent on `display` from its construction on, until destroyed.
// Traps of one connection nest: the innermost gets the error.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // The code of the first error taken (0: none). Call XSync first: errors arrive asynchronously.
    int error() const;
    // Forgets the error taken and takes only those of requests sent from now on.
    void reset();

  private:
    friend int dispatch_x_error(Display*, XErrorEvent*);
    Display* display_;
    unsigned long first_serial_;
    int error_ = 0;
};

}  // namespace tamvex
