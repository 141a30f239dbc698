#pragma once

// Worlds the command tests share: one server with its channels and members, and an API client
// signed in on the loopback test server.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/api_client.h"
#include "records/state.h"
#include "records/user.h"
#include "server/test_server.h"

namespace tamvex::testing {

inline constexpr std::int64_t kServerId = 10;
inline constexpr std::int64_t kTextChannel = 100;
inline constexpr std::int64_t kReadOnlyChannel = 101;

inline Channel text_channel(std::int64_t id, std::string name, bool readonly = false) {
    return Channel{
        .id = id, .server_id = kServerId, .name = std::move(name), .kind = "text", .readonly = readonly};
}

// Server 10 with channel 100 ("общий") and the given members.
inline Server one_server(std::vector<Member> members, std::string owner = "") {
    Server s;
    s.id = kServerId;
    s.owner = std::move(owner);
    s.channels.push_back(text_channel(kTextChannel, "общий"));
    s.members = std::move(members);
    return s;
}

// The test server on loopback with account "100000000000000001" signed in.
struct LoopbackApi {
    vdrm_test::TestServer server;
    std::unique_ptr<ApiClient> api;

    LoopbackApi() {
        EXPECT_TRUE(server.start());
        api = std::make_unique<ApiClient>(server.base_url());
        api->set_token(server.add_account("100000000000000001", "me"));
    }
    std::vector<vdrm_test::LoggedRequest> requests_to(std::string_view path) const {
        return server.requests_to("/api/vendrimoor" + std::string(path));
    }
};

}  // namespace tamvex::testing
