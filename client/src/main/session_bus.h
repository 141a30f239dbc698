#pragma once

// The session bus, looked at on a thread of its own while the program starts. Showing the first
// window starts Qt's accessibility bridge, which connects to the session bus on the UI thread: a bus
// that does not answer, or one the bus library would first launch, would hold the first frame. The
// window shows regardless; a bus that has not answered by then is not used in this run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// Where the session bus is: the named address, else the "bus" socket in the user's runtime folder;
// none when neither is there (the bus library would launch one).
std::optional<std::string> session_bus_address(const char* named, const char* runtime_dir);

// A bus's unix socket, by path or by abstract name.
struct BusSocket {
    std::string name;
    bool abstract = false;
    bool operator==(const BusSocket&) const = default;
};
// The first unix socket of an address list; none when the first address is of another kind.
std::optional<BusSocket> bus_socket_of(std::string_view address);

// Whether the bus on that socket answers the protocol's first exchange within `limit`.
bool bus_answers(const BusSocket& socket, std::chrono::milliseconds limit);

// Before the application is made, while the process has one thread: names the bus for the bus
// library and starts looking whether it answers.
void look_for_session_bus();
// On the UI thread before the first window shows: a bus that has not answered by now is let go.
// True when the bus answered (or is of a kind not looked at), so that connecting to it is quick.
bool settle_session_bus();

}  // namespace tamvex
