#pragma once

#include <chrono>

namespace tamvex {

// Every timing of the WebSocket link in one place: the real values in production, scaled down in tests
// so that a 20 s silence or an 8 s back-off takes a fraction of a second.
struct ConnTimings {
    using ms = std::chrono::milliseconds;

    ms second{1000};  // the unit whose whole multiples the ping cadence counts
    int ping_interval_units = 5;
    ms ping_rearm{15000};     // a ping in flight older than this is timed afresh
    ms silence_limit{20000};  // no message for longer ends the session
    ms rtt_limit{30000};
    ms stuck_limit{25000};  // transient read errors for longer end the session
    ms transient_pause{2};
    ms send_give_up{3000};     // a message that cannot be written for this long ends the session
    ms connect_budget{10000};  // every resolved address within this
    ms handshake_timeout{15000};
    ms send_timeout{15000};
    ms share_send_timeout{250};
    ms read_wait_idle{50};
    ms backoff_unit{1000};    // the delay is 2, 4, then 8 units
    ms backoff_reset{60000};  // an attempt that began longer ago resets the back-off
    ms backoff_poll{100};     // how often the back-off looks at the closing flag
    ms close_wait{1000};      // how long a closing session waits to get its close frame out

    static ConnTimings production() { return {}; }

    // Everything but the per-turn read waits divided by `divisor`.
    ConnTimings scaled(int divisor) const {
        ConnTimings t = *this;
        for (ms* v :
             {&t.second, &t.ping_rearm, &t.silence_limit, &t.rtt_limit, &t.stuck_limit, &t.send_give_up,
              &t.connect_budget, &t.handshake_timeout, &t.send_timeout, &t.share_send_timeout,
              &t.backoff_unit, &t.backoff_reset, &t.backoff_poll, &t.close_wait}) {
            *v = std::max(ms(1), *v / divisor);
        }
        return t;
    }
};

}  // namespace tamvex
