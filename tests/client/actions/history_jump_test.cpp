#include "actions/history_jump.h"

#include <gtest/gtest.h>

#include "server/test_server.h"

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;

TEST(HistoryJump, FetchesPagesUntilAMessage250BackIsLoaded) {
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    ApiClient api(server.base_url());
    api.set_token(server.add_account("u1", "me"));
    server.with_model([](vdrm_test::Model& m) {
        for (int id = 1; id <= 300; ++id)
            m.messages[100].push_back(Json{{"id", id},
                                           {"channel_id", 100},
                                           {"author", "u1"},
                                           {"login", "me"},
                                           {"content", "m" + std::to_string(id)},
                                           {"attachments", Json::array()},
                                           {"created_at", id}});
    });

    JumpHistory history{.loaded = true};
    std::optional<std::string> status;
    {
        const auto latest = api.get("/channels/100/messages");
        ASSERT_TRUE(latest);
        history.messages = messages_page_from_json(*latest)->messages;
        ASSERT_EQ(history.messages.front().id, 251);
    }
    JumpState jump{.message_id = 50};
    JumpStep step = decide_jump_step(history, jump, 100, status);
    EXPECT_EQ(status.value_or(""), "Ищу сообщение в истории…");
    while (auto* fetch = std::get_if<JumpFetchBefore>(&step)) {
        EXPECT_TRUE(history.loading);
        ASSERT_TRUE(apply_jump_page(history, fetch->before, api.get(fetch->path), status));
        step = decide_jump_step(history, jump, 100, status);
    }
    EXPECT_TRUE(std::holds_alternative<JumpFound>(step));
    EXPECT_EQ(jump.pages, 5);
    EXPECT_EQ(server.requests_to("/api/vendrimoor/channels/100/messages").size(), 6u);
    ASSERT_EQ(history.messages.size(), 300u);
    EXPECT_TRUE(std::is_sorted(history.messages.begin(), history.messages.end(),
                               [](const Message& a, const Message& b) { return a.id < b.id; }));

    // A deleted message: the walk ends with its text once history runs out.
    JumpState gone{.message_id = 0};
    history.has_more = false;
    const auto stop = decide_jump_step(history, gone, 100, status);
    EXPECT_EQ(std::get<JumpStop>(stop).status.value_or(""), "Сообщение не найдено — возможно, его удалили");
}

TEST(HistoryJump, WaitsWhileLoadingAndStopsOnErrors) {
    JumpHistory h{.loaded = false};
    JumpState j{.message_id = 5};
    std::optional<std::string> status;
    for (int i = 0; i < kMaxJumpWaits; ++i)
        ASSERT_TRUE(std::holds_alternative<JumpWait>(decide_jump_step(h, j, 1, status)));
    EXPECT_TRUE(std::holds_alternative<JumpStop>(decide_jump_step(h, j, 1, status)));

    JumpHistory loaded{.loaded = true, .loading = true};
    EXPECT_FALSE(apply_jump_page(loaded, 10, ApiResult(std::unexpected(ApiError::network("reset"))), status));
    EXPECT_FALSE(loaded.loading);
    EXPECT_TRUE(status->starts_with("Не получилось: "));
}

}  // namespace
}  // namespace tamvex
