#pragma once

#include "incident/incident.h"
#include "helper_process/helper_process.h"
#include "screen_sender/screen_session.h"
#include "testing/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tamvex::share_test {

// The incident log is set once per process: one folder for the whole test binary, read as parsed lines.
inline std::filesystem::path incident_dir() {
    static std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/tamvex-share-XXXXXX";
        std::filesystem::path d(::mkdtemp(tmpl));
        rotate_incident_log(d);
        return d;
    }();
    return dir;
}

inline std::vector<nlohmann::ordered_json> incidents() {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(testing_files::slurp(incident_dir() / "native-incidents" / "current.jsonl"));
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

// Incident lines written after `mark` (a count taken before), of one event name.
inline std::vector<nlohmann::ordered_json> incidents_since(size_t mark, std::string_view event) {
    auto all = incidents();
    std::vector<nlohmann::ordered_json> out;
    for (size_t i = mark; i < all.size(); ++i)
        if (all[i].value("event", "") == event) out.push_back(all[i]);
    return out;
}

// Gives a session without a helper a pipe as the helper's input, so that its commands (a keyframe
// request on new stream ids) do not stop it; returns the read end, -1 on failure.
inline int attach_command_sink(ScreenSession& session) {
    ignore_sigpipe();
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    session.install_helper(HelperProcess{}, p[1]);
    return p[0];
}

// A session whose helper input is a pipe the test reads, and whose events the test receives.
struct SessionWithSink {
    SessionChannel channel = SessionChannel::create();
    std::shared_ptr<ScreenSession> session;
    int commands = -1;  // read end: the command bytes the session wrote

    explicit SessionWithSink(StreamSettings settings = {}) {
        incident_dir();
        session = std::make_shared<ScreenSession>(ScreenSession::Params{settings, 5, 42, nullptr, channel.sender});
        commands = attach_command_sink(*session);
    }
    ~SessionWithSink() {
        if (commands >= 0) ::close(commands);
    }
    // The command bytes written so far (each framed as 01 00 00 00 c).
    std::vector<int> sent_commands() const {
        std::vector<int> out;
        unsigned char buf[5];
        while (::read(commands, buf, 5) == 5) out.push_back(buf[4]);
        return out;
    }
    template <class T>
    std::vector<T> events_of() {
        std::vector<T> out;
        for (auto& e : channel.receiver.drain())
            if (auto* v = e.get<T>()) out.push_back(*v);
        return out;
    }
};

}  // namespace tamvex::share_test
