#pragma once

#include <optional>
#include <string>

namespace bench {

// The resident memory of the real client binary idle in the main phase: the test server seeded
// with `servers` big servers, the client signed in through a saved session in a data folder of its
// own, on the X display of $DISPLAY, settled after loading the state, then `idle_s` seconds more. None (with
// a line on standard error) when a program could not be started or the client never settled. With
// `split` >= 0 it also prints the private and file pages and the `split` largest mappings.
struct ClientRss {
    double idle_mb = 0;
    double peak_mb = 0;  // the kernel's high mark over the whole run, the state's load with it
};
std::optional<ClientRss> client_idle_rss_mb(const std::string& client, const std::string& server, int servers,
                                            int idle_s, int split = -1);

}  // namespace bench
