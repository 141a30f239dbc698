// A command's reply that is still on its way while the socket drops and comes back: the reconnect
// reloads the state and the open channel, and the reply still lands once, as it would have.
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"

#include <algorithm>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kOwnChannel = 103;  // server 1's first text channel, the own user's messages

struct ResumeCase {
    const char* name;
    const char* method;
    const char* path;  // the held request's path under the REST base (a prefix)
    bool answered;     // the server did the change before the drop (its answer is held midway)
    std::function<void(AppView&, std::int64_t own)> start;
    const char* text;  // what the channel shows once afterwards, or the lounge's new channel's name
    bool channel = false;
    // Otherwise: how often the change shows on the own message (its reactions, or the message).
    std::function<std::size_t(const Message*)> count = {};
    std::size_t expected = 1;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class SocketResume : public AppFixture, public ::testing::WithParamInterface<ResumeCase> {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        open_demo_view([&] { return settled(0); });
    }

    bool settled(int held) {
        auto h = view->chat.histories.find(kOwnChannel);
        // The held command is a task of the session too.
        return signed_in() && h != view->chat.histories.end() && h->second.loaded && !h->second.loading &&
               (held > 0 || side_tasks_done()) && clock.expected_posts() == held;
    }

    std::size_t shown(const ResumeCase& c, std::int64_t own) {
        if (c.count) return c.count(view->chat.find_message(kOwnChannel, own));
        if (!c.channel) return shown(c.text);
        const Server* lounge = view->servers.find_server(1);
        if (!lounge) return 0;
        return std::count_if(lounge->channels.begin(), lounge->channels.end(),
                             [&](const Channel& ch) { return ch.name == c.text; });
    }
    std::size_t shown(std::string_view text) {
        const auto& list = view->chat.histories.at(kOwnChannel).messages;
        return std::count_if(list.begin(), list.end(), [&](const Message& m) {
            return std::string_view(m.content.data(), m.content.size()) == text;
        });
    }
};

void send_across(AppView& v, std::int64_t) {
    composer_input(v).set_value("через разрыв");
    submit_composer(v);
}

void edit_across(AppView& v, std::int64_t own) {
    begin_edit_message(v, kOwnChannel, own);
    composer_input(v).set_value("правка через разрыв");
    submit_composer(v);
}

void make_channel_across(AppView& v, std::int64_t) {
    open_create_channel_dialog(v, 1, "text", std::nullopt);
    dialog_input(v).set_value("после-разрыва");
    submit_server_dialog(v);
}

void react_across(AppView& v, std::int64_t own) {
    toggle_reaction(v, own, "👍", true);
}

void delete_across(AppView& v, std::int64_t own) {
    delete_messages(v, kOwnChannel, {own});
}

// The own user's 👍 on the message, as many times as it shows.
std::size_t own_thumbs(const Message* m) {
    if (!m) return 0;
    std::size_t n = 0;
    for (const Reaction& r : m->reactions)
        if (r.e == "👍") n += std::count(r.r.begin(), r.r.end(), "100000000000000001");
    return n;
}

std::size_t present(const Message* m) {
    return m ? 1 : 0;
}

const ResumeCase kResumeCases[] = {
    {"send", "POST", "/channels/103/messages", false, send_across, "через разрыв"},
    {"send done before the drop", "POST", "/channels/103/messages", true, send_across, "через разрыв"},
    {"edit", "PATCH", "/messages/", false, edit_across, "правка через разрыв"},
    {"edit done before the drop", "PATCH", "/messages/", true, edit_across, "правка через разрыв"},
    {"a channel from its dialog", "POST", "/servers/1/channels", false, make_channel_across, "после-разрыва",
     true},
    {"a channel from its dialog done before the drop", "POST", "/servers/1/channels", true,
     make_channel_across, "после-разрыва", true},
    {"reaction", "POST", "/messages/", false, react_across, "", false, own_thumbs},
    {"reaction done before the drop", "POST", "/messages/", true, react_across, "", false, own_thumbs},
    {"delete", "DELETE", "/messages/", false, delete_across, "", false, present, 0},
    {"delete done before the drop", "DELETE", "/messages/", true, delete_across, "", false, present, 0},
};

TEST_P(SocketResume, TheReplyLandsOnceAfterTheReconnect) {
    const ResumeCase& c = GetParam();
    const std::string gate = c.name;
    vdrm_test::Fault fault{.times = 1};
    (c.answered ? fault.hold_midway : fault.hold) = gate;
    server.inject_fault(c.method, std::string(kApi) + c.path, fault);
    const std::int64_t own = view->chat.histories.at(kOwnChannel).messages.back().id;
    const std::size_t reloads = requests("/state");
    const auto pages = [&] {
        const auto log = server.requests_to(std::string(kApi) + "/channels/103/messages");
        return std::count_if(log.begin(), log.end(), [](const auto& r) { return r.method == "GET"; });
    };
    const auto pages_before = pages();
    c.start(*view, own);
    ASSERT_TRUE(run_until([&] {
        return clock.expected_posts() == 1 && server.wait_for_requests(std::string(kApi) + c.path, 1, 0ms);
    })) << vdrm_test::describe(server.requests());

    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] {
        return requests("/state") > reloads && pages() > pages_before && settled(1);
    })) << vdrm_test::describe(server.requests());
    const std::uint64_t status_serial = view->status.status_serial;

    server.release(gate);
    ASSERT_TRUE(run_until([&] { return settled(0) && shown(c, own) == c.expected; }))
        << vdrm_test::describe(server.requests());
    // The server's own event of the change lands too before the count.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(100ms);
        clock.run_posted();
    }
    EXPECT_EQ(shown(c, own), c.expected);
    EXPECT_FALSE(open_server_dialog(*view)) << "the dialog stayed open";
    EXPECT_TRUE(view->chat.pending_sends.empty());
    EXPECT_FALSE(view->chat.edit_target);
    EXPECT_EQ(view->status.status_serial, status_serial) << view->status.status_text.value_or("");
    EXPECT_TRUE(view->session.connected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SocketResume, ::testing::ValuesIn(kResumeCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

}  // namespace
}  // namespace tamvex::testing
