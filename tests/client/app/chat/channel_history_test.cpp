#include "app/chat/channel_history.h"

#include "app/chat/message_commands.h"
#include "net/api_client.h"
#include "server/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tamvex {
namespace {

Message msg(std::int64_t id, std::string content = {}) {
    Message m;
    m.id = id;
    m.channel_id = 100;
    m.content = std::move(content);
    return m;
}

std::vector<std::int64_t> ids(const ChannelHistory& h) {
    std::vector<std::int64_t> out;
    for (const auto& m : h.messages) out.push_back(m.id);
    return out;
}

ChannelHistory loaded(std::vector<std::int64_t> list) {
    ChannelHistory h;
    MessagesPage page;
    for (auto id : list) page.messages.push_back(msg(id));
    page.has_more = true;
    apply_latest_page(h, std::move(page));
    return h;
}

class HistoryPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        api = std::make_unique<ApiClient>(server.base_url());
        api->set_token(server.add_account("100000000000000001", "demo"));
        server.with_model([](vdrm_test::Model& m) {
            for (std::int64_t id = 1; id <= 120; ++id)
                m.messages[100].push_back({{"id", id},
                                           {"channel_id", 100},
                                           {"author", "100000000000000001"},
                                           {"content", "m" + std::to_string(id)}});
        });
    }
    void TearDown() override { server.stop(); }

    MessagesPage get(const std::string& path) {
        auto reply = api->get_text(path);
        EXPECT_TRUE(reply.has_value());
        return read_messages_page(reply ? *reply : std::string());
    }

    vdrm_test::TestServer server;
    std::unique_ptr<ApiClient> api;
};

TEST_F(HistoryPagesTest, LatestThenOlderPagesStayUniqueAndSorted) {
    ChannelHistory h;
    h.loading = true;
    apply_latest_page(h, get("/channels/100/messages?limit=50"));
    EXPECT_TRUE(h.loaded);
    EXPECT_FALSE(h.loading);
    ASSERT_EQ(h.messages.size(), 50u);
    EXPECT_EQ(h.messages.front().id, 71);

    // A message that arrived meanwhile and an older one already held must not repeat.
    upsert_message(h, msg(121));
    while (h.has_more) {
        const auto before = *oldest_message_id(h);
        merge_older_page(h, get("/channels/100/messages?limit=50&before=" + std::to_string(before)));
    }
    const auto got = ids(h);
    EXPECT_EQ(got.size(), 121u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());

    // An older page whose messages are all held inserts nothing but still ends paging.
    MessagesPage again = get("/channels/100/messages?limit=50&before=51");
    again.has_more = false;
    EXPECT_EQ(merge_older_page(h, std::move(again)), 0u);
    EXPECT_FALSE(h.has_more);
}

// The brief of an answered message that the held history takes from the edit and delete events is
// the one a reload reads back: a history loaded afresh (a restart, a second client) must not show
// the answered text as it was before its edit, or a deleted message's text.
TEST_F(HistoryPagesTest, AReloadReadsTheAnsweredMessageAsTheEventsLeftIt) {
    const auto posted =
        api->send_json(HttpMethod::Post, "/channels/100/messages", {{"content", "ответ"}, {"reply_to", 120}});
    ASSERT_TRUE(posted.has_value());
    const std::int64_t answer = (*posted)["message"].value("id", std::int64_t{0});
    ChannelHistory held;
    apply_latest_page(held, get("/channels/100/messages?limit=50"));
    const auto brief_in = [answer](const ChannelHistory& h) -> std::optional<MessageRef> {
        for (const Message& m : h.messages)
            if (m.id == answer) return m.reply_to;
        return std::nullopt;
    };
    ASSERT_TRUE(brief_in(held));
    ASSERT_EQ(brief_in(held)->content, "m120");

    const auto edited = api->send_json(HttpMethod::Patch, "/messages/120", {{"content", "правка"}});
    ASSERT_TRUE(edited.has_value());
    auto edit = message_from_json((*edited)["message"]);
    ASSERT_TRUE(edit.has_value());
    apply_message_edit(held, std::move(*edit));
    ChannelHistory reloaded;
    apply_latest_page(reloaded, get("/channels/100/messages?limit=50"));
    EXPECT_EQ(brief_in(held)->content, "правка");
    ASSERT_TRUE(brief_in(reloaded));
    EXPECT_EQ(brief_in(reloaded)->content, "правка");
    EXPECT_EQ(brief_in(reloaded), brief_in(held)) << "the whole brief";

    ASSERT_TRUE(api->send_json(HttpMethod::Delete, "/messages/120", nlohmann::ordered_json::object()));
    apply_message_delete(held, 120);
    reloaded = ChannelHistory{};
    apply_latest_page(reloaded, get("/channels/100/messages?limit=50"));
    EXPECT_TRUE(brief_in(held)->deleted);
    ASSERT_TRUE(brief_in(reloaded));
    EXPECT_TRUE(brief_in(reloaded)->deleted);
    EXPECT_EQ(brief_in(reloaded)->content, "") << "a deleted message's text is not shown";
    EXPECT_EQ(brief_in(reloaded), brief_in(held)) << "the whole brief";
}

TEST(ChannelHistory, UpsertKeepsIdOrder) {
    struct Case {
        std::vector<std::int64_t> held;
        std::int64_t id;
        UpsertOutcome outcome;
        std::vector<std::int64_t> after;
    };
    const Case cases[] = {
        {{5, 9}, 7, UpsertOutcome::Inserted, {5, 7, 9}}, {{5, 9}, 9, UpsertOutcome::Replaced, {5, 9}},
        {{5, 9}, 3, UpsertOutcome::Inserted, {3, 5, 9}}, {{5, 9}, 10, UpsertOutcome::Inserted, {5, 9, 10}},
        {{}, 4, UpsertOutcome::Inserted, {4}},
    };
    for (const auto& c : cases) {
        ChannelHistory h = loaded(c.held);
        EXPECT_EQ(upsert_message(h, msg(c.id, "new")), c.outcome) << c.id;
        EXPECT_EQ(ids(h), c.after) << c.id;
    }
    ChannelHistory edited = loaded({5, 9});
    upsert_message(edited, msg(5, "edited"));
    EXPECT_EQ(edited.messages[0].content, "edited");

    ChannelHistory still_loading;  // the first page will bring it
    EXPECT_EQ(upsert_message(still_loading, msg(1)), UpsertOutcome::Dropped);
    EXPECT_TRUE(still_loading.messages.empty());
}

TEST(ChannelHistory, RefreshMergesByIdInsteadOfAppending) {
    // 12 arrived live; the refresh after a reconnect brings 10 and 11, which belong before it.
    ChannelHistory h = loaded({5, 9, 12});
    MessagesPage page;
    for (auto id : {9, 10, 11}) page.messages.push_back(msg(id, "r"));
    page.has_more = false;
    EXPECT_TRUE(merge_refreshed_page(h, std::move(page)).empty());
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{5, 9, 10, 11, 12}));
    EXPECT_EQ(h.messages[1].content, "r");
    EXPECT_TRUE(h.has_more);  // a merge leaves paging alone

    // Held messages within the page's ids that it lacks were deleted meanwhile; older and newer
    // ones stay (13 arrived live after the page was read).
    upsert_message(h, msg(13));
    MessagesPage covering;
    for (auto id : {9, 11}) covering.messages.push_back(msg(id, "r2"));
    EXPECT_EQ(merge_refreshed_page(h, std::move(covering)), std::vector<std::int64_t>{10});
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{5, 9, 11, 12, 13}));

    // A page that does not reach what is held replaces it.
    MessagesPage far;
    for (auto id : {30, 31}) far.messages.push_back(msg(id));
    far.has_more = true;
    EXPECT_TRUE(merge_refreshed_page(h, std::move(far)).empty());
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{30, 31}));
    // One whose first message is not held replaces the history too, and still tells the held
    // ones within its range that it lacks as deleted.
    ChannelHistory overlapping = loaded({5, 8, 9});
    MessagesPage from_seven;
    for (auto id : {7, 9}) from_seven.messages.push_back(msg(id));
    EXPECT_EQ(merge_refreshed_page(overlapping, std::move(from_seven)), std::vector<std::int64_t>{8});
    EXPECT_EQ(ids(overlapping), (std::vector<std::int64_t>{7, 9}));

    // An empty page: everything was deleted meanwhile.
    EXPECT_EQ(merge_refreshed_page(h, MessagesPage{}), (std::vector<std::int64_t>{30, 31}));
    EXPECT_TRUE(h.messages.empty());
    EXPECT_FALSE(h.has_more);
}

TEST(ChannelHistory, AnUnreadablePageIsToldFromAnEmptyOne) {
    for (const char* bad : {"not json", R"({"messages":"nope"})", "[1,2]", ""})
        EXPECT_FALSE(read_messages_page_if_readable(bad)) << bad;
    const auto empty = read_messages_page_if_readable(R"({"messages":[],"has_more":false})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->messages.empty());
    EXPECT_EQ(read_messages_page("not json"), MessagesPage{}) << "the first and older loads read it as empty";
}

TEST(ChannelHistory, PagesAndErrors) {
    ChannelHistory h;
    h.loading = true;
    apply_latest_page_error(h, ApiError::network("timeout"));
    EXPECT_FALSE(h.loading);
    EXPECT_FALSE(h.loaded);
    ASSERT_TRUE(h.error);
    EXPECT_FALSE(h.error->empty());

    // A reply that is no page is an empty one: loaded, nothing more to fetch.
    apply_latest_page(h, read_messages_page(R"({"messages":"nope"})"));
    EXPECT_TRUE(h.loaded);
    EXPECT_FALSE(h.has_more);
    EXPECT_FALSE(h.error);

    // A page sent out of order, with an id twice, is held sorted and once.
    apply_latest_page(h, MessagesPage{{msg(3), msg(1, "a"), msg(2), msg(1, "b")}, false});
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(h.messages[0].content, "b");
}

}  // namespace
}  // namespace tamvex

namespace tamvex {
namespace {

TEST(ChannelHistory, MessageEvents) {
    ChannelHistory h = loaded({5, 9, 12});
    h.messages[1].reply_to = MessageRef{.id = 5, .name = "a", .content = "old"};
    h.messages[2].reply_to = MessageRef{.id = 9, .name = "b", .content = "x", .att = true};

    EXPECT_TRUE(apply_message_edit(h, msg(5, std::string(200, 'z'))));
    EXPECT_EQ(h.messages[1].reply_to->content, std::string(180, 'z'));
    EXPECT_FALSE(apply_message_edit(h, msg(7, "not held")));  // never inserted
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{5, 9, 12}));

    EXPECT_TRUE(apply_message_pin(h, 9, 123));
    EXPECT_EQ(h.messages[1].pinned_at, 123);
    EXPECT_TRUE(apply_message_pin(h, 9, std::nullopt));
    EXPECT_FALSE(h.messages[1].pinned_at);
    EXPECT_FALSE(apply_message_pin(h, 77, 1));

    EXPECT_TRUE(apply_message_reactions(h, 12, {Reaction{"👍", {"1"}}}));
    EXPECT_EQ(h.messages[2].reactions.size(), 1u);
    EXPECT_TRUE(apply_message_reactions(h, 12, {}));
    EXPECT_TRUE(h.messages[2].reactions.empty());

    EXPECT_TRUE(apply_message_delete(h, 9));
    EXPECT_EQ(ids(h), (std::vector<std::int64_t>{5, 12}));
    EXPECT_EQ(h.messages[1].reply_to, (MessageRef{.id = 9, .deleted = true}));

    ChannelHistory not_loaded;
    EXPECT_FALSE(apply_message_delete(not_loaded, 1));
}

TEST(ChannelHistory, MentionRule) {
    Server s;
    s.members = {{.tid = "me", .roles = {7}}};
    struct Case {
        std::vector<std::string> mentions;
        std::string author;
        const Server* server;
        bool mentioned;
    };
    const Case cases[] = {
        {{"me"}, "x", nullptr, true},  {{"+"}, "x", nullptr, true},       {{"*"}, "x", nullptr, true},
        {{"me"}, "me", &s, false},     {{"&7"}, "x", &s, true},           {{"&+7"}, "x", &s, true},
        {{"&7"}, "x", nullptr, false}, {{"&"}, "x", &s, false},           {{"&-"}, "x", &s, false},
        {{"&a7"}, "x", &s, false},     {{"&8", "other"}, "x", &s, false},
    };
    for (const auto& c : cases) {
        Message m = msg(1);
        m.author = c.author;
        m.mentions = c.mentions;
        EXPECT_EQ(message_mentions_user("me", m, c.server), c.mentioned)
            << ::testing::PrintToString(c.mentions);
    }
}

}  // namespace
}  // namespace tamvex
