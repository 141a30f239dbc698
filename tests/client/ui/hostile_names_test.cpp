// One hostile name (a stray isolate close, then a right-to-left override) in every text that joins
// a name from outside to the client's own words, in the real main window against the local test
// server: the drawn text around the name reads as written, left to right.
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/sfx/commands.h"
#include "app/social/friend_nick.h"
#include "app/status/state.h"
#include "client/ui/main_window_fixture.h"
#include "net/session_file.h"
#include "tfw/testing/harness.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include <QFont>
#include <QTextLayout>

#include <functional>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using vdrm_test::Json;

const std::string kHostile = "Ева\u2069\u202Eзло";
// Drawn as it obeys its override, it would read ".../exe.txt".
const std::string kDisguisedLink = "http://127.0.0.1:9/\u202Etxt.exe";

// Every character outside the name (from its first letters to its last, whatever marks it holds
// or lost) stands to the right of the one before it, as a left-to-right line draws text that reads
// as written.
::testing::AssertionResult reads_as_written(const std::string& utf8) {
    const QString text = QString::fromStdString(utf8), first = "Ева", last = "зло";
    if (!text.contains(first)) return ::testing::AssertionFailure() << "no name in: " << utf8;
    std::vector<bool> skip(static_cast<std::size_t>(text.size()), false);
    for (qsizetype at = text.indexOf(first); at >= 0; at = text.indexOf(first, at + 1)) {
        const qsizetype end = text.indexOf(last, at);
        if (end < 0) return ::testing::AssertionFailure() << "a cut name in: " << utf8;
        for (qsizetype i = at; i < end + last.size(); ++i) skip[static_cast<std::size_t>(i)] = true;
    }
    QTextLayout layout(text, QFont("Noto Sans", 14));
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    qreal before = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (skip[static_cast<std::size_t>(i)] || text[i].isLowSurrogate() ||
            is_bidi_control(text[i].unicode()))
            continue;
        const qreal x = line.cursorToX(int(i));
        if (x <= before)
            return ::testing::AssertionFailure()
                   << "out of order at " << i << " («" << QString(text[i]).toStdString() << "») in: " << utf8;
        before = x;
    }
    return ::testing::AssertionSuccess();
}

class HostileNames : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        server.with_model([](vdrm_test::Model& m) {
            Json& s1 = m.servers[0];
            s1["name"] = kHostile;
            m.servers[1]["name"] = kHostile;
            for (Json& c : s1["channels"])
                if (c["id"] == 101 || c["id"] == 102) c["name"] = kHostile;
            for (Json& c : s1["categories"])
                if (c["id"] == 10) c["name"] = kHostile;
            for (Json& r : s1["roles"])
                if (r["id"] == 2) r["name"] = kHostile;
            for (Json& mem : s1["members"])
                if (mem["tid"] == "100000000000000003") mem["display"] = kHostile;
            m.accounts["100000000000000003"].display = kHostile;
            // A member mentioned in a message (mentions name users by number).
            s1["members"].push_back(Json{{"tid", "777"},
                                         {"login", "bot"},
                                         {"display", kHostile},
                                         {"avatar", ""},
                                         {"role", ""},
                                         {"custom_status", ""},
                                         {"roles", Json::array()}});
            m.messages[100].push_back(Json{{"id", 9001},
                                           {"channel_id", 100},
                                           {"author", "100000000000000002"},
                                           {"login", "alice"},
                                           {"display", "Алиса"},
                                           {"avatar", ""},
                                           {"content", "<@777> и <@&2> читают дальше"},
                                           {"attachments", Json::array()},
                                           {"created_at", 4'000'000'000'000}});
            m.messages[100].push_back(Json{{"id", 9002},
                                           {"channel_id", 100},
                                           {"author", "100000000000000002"},
                                           {"login", "alice"},
                                           {"display", "Алиса"},
                                           {"avatar", ""},
                                           {"content", kDisguisedLink},
                                           {"attachments", Json::array()},
                                           {"created_at", 4'000'000'060'000}});
        });
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        ASSERT_TRUE(wait([&] { return signed_in() && side_tasks_done(); }));
    }
    std::string status() const { return view->status.status_text.value_or(""); }
    // The drawn line of the element that holds the name.
    std::string drawn_line(std::string_view id) {
        std::string all = element_texts(id);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            if (line.find("зло") != std::string::npos) return line;
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return {};
    }
};

TEST_F(HostileNames, EveryConfirmationAndStatusThatNamesSomeoneReadsAsWritten) {
    struct Case {
        const char* where;
        std::function<void()> open;
        const char* drawn_in;
    };
    const Case cases[] = {
        {"leave server", [&] { confirm_leave_server(*view, 2); }, "cf"},
        {"delete server", [&] { confirm_delete_server(*view, 1); }, "cf"},
        {"delete text channel", [&] { confirm_delete_channel(*view, 101); }, "cf"},
        {"delete voice channel", [&] { confirm_delete_channel(*view, 102); }, "cf"},
        {"delete category", [&] { confirm_delete_channel(*view, 10); }, "cf"},
        {"kick member", [&] { confirm_kick_member(*view, 1, "100000000000000003"); }, "cf"},
        {"delete role", [&] { confirm_delete_role(*view, 1, 2); }, "cf"},
        {"do-not-disturb exception", [&] { toggle_dnd_bypass(*view, "100000000000000003", true, kHostile); },
         "toast"},
        {"friend accepted",
         [&] {
             view->dispatch_server_event(Json{{"t", "friend_accepted"},
                                              {"tid", "100000000000000009"},
                                              {"login", "x"},
                                              {"display", kHostile}});
         },
         "toast"},
        {"role given",
         [&] {
             put_member_roles(*view, 1, "100000000000000004", 2, true);
             ASSERT_TRUE(wait([&] { return status().find("выдана") != std::string::npos; }));
         },
         "toast"},
        {"friend name prompt", [&] { open_friend_nick_prompt(*view, "100000000000000003", kHostile); }, "pr"},
        {"channel topic", [&] { open_channel_topic_dialog(*view, 101); }, "dlg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        close_all_layers(view->layers);
        view->set_status_text("");
        c.open();
        settle();
        ASSERT_TRUE(shown(c.drawn_in));
        const std::string line = drawn_line(c.drawn_in);
        ASSERT_FALSE(line.empty()) << element_texts(c.drawn_in);
        EXPECT_TRUE(reads_as_written(line));
    }
}

// A mentioned user's or role's name is someone else's text: the rest of the message, for every
// reader, reads as written; copied, the mention is the name as it is.
TEST_F(HostileNames, AMessageThatMentionsTheNameReadsOnAfterIt) {
    open_channel(*view, 100);
    ASSERT_TRUE(wait_framed([&] { return shown("msgsel-9001-0"); }));
    const std::string drawn = tt::text_of(*main->window, "msgsel-9001-0");
    EXPECT_TRUE(reads_as_written(drawn));
    EXPECT_NE(drawn.find("читают дальше"), std::string::npos) << drawn;
}

// A link is drawn as the address the click opens: its override shown as the bytes it sends, never
// obeyed.
TEST_F(HostileNames, ALinkShowsWhatItOpens) {
    open_channel(*view, 100);
    ASSERT_TRUE(wait_framed([&] { return shown("msgsel-9002-0"); }));
    EXPECT_EQ(tt::text_of(*main->window, "msgsel-9002-0"), "http://127.0.0.1:9/%E2%80%AEtxt.exe");
    const QRectF b = tt::bounds(*main->window, "msgsel-9002-0");
    tt::click_at(*main->window, QPointF(b.left() + 20, b.center().y()));
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{kDisguisedLink});
}

}  // namespace
}  // namespace tamvex::testing
