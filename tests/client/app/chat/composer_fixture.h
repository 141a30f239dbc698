/*
 * Builds the state that the composer tests start from and gives them short ways to act on it.
 * SetUp fills the session and one server with two text channels and three members, straight into
 * the view and without requests. Tests then type through the real input widget, so the composer's
 * own handlers run, and read back what the test server received through logged(). The view has to
 * exist before its state can be filled or its composer used.
 */
#pragma once

// An application view in a channel of one server, signed in as "100000000000000001", with its composer made.

#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "client/app/app_fixture.h"
#include "prefs/prefs.h"
#include "server/multipart.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"

#include <QTest>

namespace tamvex::testing {

using Request = vdrm_test::Request;
using Response = vdrm_test::Response;

inline constexpr std::int64_t kServer = 1;
inline constexpr std::int64_t kChannel = 10;
inline constexpr std::int64_t kOther = 20;

class ComposerFixture : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        tfw::testing::ensure_app();
        make_view();
        view->session.api.set_token(token);
        view->session.me = UserBrief{"100000000000000001", "demo", "", "Демо", ""};
        Server s;
        s.id = kServer;
        s.owner = "someone";
        s.role = "member";
        s.channels = {Channel{kChannel, kServer, "general", "text", 0, std::nullopt, "", false},
                      Channel{kOther, kServer, "other", "text", 1, std::nullopt, "", false}};
        // The names of 42 and 43 differ only in case, and the lower-case one comes first. Tests
        // rely on both: "@bob" has to become <@42>, and a completion that matches the two lists
        // them in this order.
        s.members = {Member{"100000000000000001", "demo", "", "member", "", "", {}},
                     Member{"42", "bob", "", "member", "", "", {}},
                     Member{"43", "Bob", "", "member", "", "", {}}};
        view->servers.servers = {s};
        view->servers.current_server = kServer;
        view->servers.current_channel = kChannel;
        history().loaded = true;
        history().has_more = false;
    }

    ChannelHistory& history(std::int64_t id = kChannel) { return view->chat.histories[id]; }
    tfw::TextInput& composer() { return composer_input(*view); }

    static Message message(std::int64_t id, std::string author, std::string content) {
        Message m;
        m.id = id;
        m.channel_id = kChannel;
        m.author = std::move(author);
        m.content = std::move(content);
        return m;
    }

    // Types the text as the user would (each change runs the composer's handlers).
    void type(std::string_view text) {
        auto& in = composer();
        // The caret goes to the end first, so repeated calls append: "draft" and then " more" give
        // "draft more".
        in.set_caret(in.value().size());
        in.replace_selection(text);
    }

    void press_enter() { QTest::keyClick(composer().widget(), Qt::Key_Return); }

    // Takes the path without the kApi prefix. Method and full path are compared again here, so a
    // PATCH or a longer path is not counted as a match.
    std::vector<vdrm_test::LoggedRequest> logged(std::string_view method, std::string_view path) const {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method && r.path == std::string(kApi) + std::string(path)) out.push_back(r);
        return out;
    }
};

}  // namespace tamvex::testing
