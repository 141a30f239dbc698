#include "helper_main.h"

#include <csignal>

#include "capture_session.h"
#include "cmdline.h"
#include "watch_decode.h"

namespace tcap {

int helper_main(const std::vector<std::string>& args) {
    CommandLine cl = check_command_line(args);
    if (std::holds_alternative<Refused>(cl)) return kExitBadCommandLine;
    // A client that went away shows as write errors, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto* w = std::get_if<WatchArgs>(&cl)) {
        auto r = run_watch_decoder(w->width, w->height, w->second);
        if (r) return kExitNormal;
        return r.error().unsupported ? kExitWatchUnsupported : kExitWatchError;
    }
    run_capture_session(std::get<CaptureOptions>(cl));
}

}  // namespace tcap
