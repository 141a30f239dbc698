/*
 * Runs the chat commands against a test server and checks both ends of each exchange: the view
 * state a command leaves and the requests the server logged. ChatCommands prepares the channels,
 * and the pin, image and attachment fixtures derive from it to add their own routes, files and
 * environment. A test usually fills the server model, calls a command on the view, waits with
 * run_until for a state change, then reads the log. Where nothing is expected to happen,
 * clock.run_posted() comes first, so that work still queued would have shown up before the check.
 * Status texts, request counts and recorded files outlive a step, so they are reset or counted
 * before the next one.
 */
#include "app/chat/state.h"
#include "app/chat/chat_pane.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "client/app/chat/composer_fixture.h"
#include "client/images/image_fixtures.h"
#include "images/image_cache.h"

#include "actions/attachments.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/commands.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/picture_copies.h"
#include "app/session/commands.h"
#include "app/settings/commands.h"
#include "server/png.h"
#include "ui/layer_kinds.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <fstream>
#include <functional>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Must differ from the ids the base fixture uses for its own channels, 10 (kChannel) and 20
// (kOther), as both join the same server's list.
constexpr std::int64_t kVoice = 30;
constexpr std::int64_t kNews = 40;  // read-only

// Builds a message as the server's model stores it. created_at equals the id, so ordering by time
// and by id agree. An unpinned message has no pinned_at key at all, rather than a null one.
Json stored_message(std::int64_t id, std::int64_t channel, std::optional<std::int64_t> pinned_at = {}) {
    Json m{{"id", id},
           {"channel_id", channel},
           {"author", "42"},
           {"login", "bob"},
           {"content", "m" + std::to_string(id)},
           {"attachments", Json::array()},
           {"created_at", id}};
    if (pinned_at) m["pinned_at"] = *pinned_at;
    return m;
}

// Adds a voice channel and a read-only text channel to the first server of the composer fixture's
// view, for jumps into voice and for the posting rule.
class ChatCommands : public ComposerFixture {
  protected:
    void SetUp() override {
        // Has to run first: the lines below index servers[0], which the base set-up provides.
        ComposerFixture::SetUp();
        auto& channels = view->servers.servers[0].channels;
        channels.push_back(Channel{kVoice, kServer, "голос", "voice", 2, std::nullopt, "", false});
        // The closing true is the read-only flag; kVoice has false there and differs by its
        // "voice" type.
        channels.push_back(Channel{kNews, kServer, "новости", "text", 3, std::nullopt, "", true});
    }

    // Appends ids 1 to count, so count is the newest: with 300 messages the latest page of 50
    // starts at 251. It touches the server's model alone; the view learns of the messages by
    // loading them. A second call for one channel would repeat the ids.
    void fill_server_channel(std::int64_t channel, int count) {
        server.with_model([&](vdrm_test::Model& m) {
            for (int id = 1; id <= count; ++id) m.messages[channel].push_back(stored_message(id, channel));
        });
    }

    // Gives the query part of the channel's page requests in the order the server logged them,
    // which shows both how many pages were asked for and from where. Sent messages share the path
    // and are left out by method. A GET logged here must carry a query, since substr throws when
    // find returns npos.
    std::vector<std::string> page_targets(std::int64_t channel) const {
        std::vector<std::string> out;
        for (const auto& r :
             server.requests_to(std::string(kApi) + "/channels/" + std::to_string(channel) + "/messages"))
            if (r.method == "GET") out.push_back(r.target.substr(r.target.find('?')));
        return out;
    }

    bool history_holds(std::int64_t channel, std::int64_t id) {
        return view->chat.find_message(channel, id) != nullptr;
    }
};

// History paging and the jump to a message.

TEST_F(ChatCommands, JumpToAMessage250BackPagesUntilItIsLoaded) {
    // Traced: the first page holds 251 to 300, the next ones 151 to 250, 51 to 150 and 1 to 50.
    // Message 50 is in the fourth, so the jump takes four requests and ends with 300 messages
    // held.
    fill_server_channel(kOther, 300);
    jump_to_message(*view, kOther, 50);
    // The channel switches within the call itself, before a page has arrived.
    EXPECT_EQ(view->servers.current_channel, kOther);
    ASSERT_TRUE(run_until([&] { return view->chat.highlights.contains(50); }));
    // The search notice is still up when the row is highlighted; success does not replace it.
    EXPECT_EQ(view->status.status_text, "Ищу сообщение в истории…");
    // The first page of the channel, then pages of 100 older than the oldest held.
    EXPECT_EQ(page_targets(kOther),
              (std::vector<std::string>{"?limit=50", "?limit=100&before=251", "?limit=100&before=151",
                                        "?limit=100&before=51"}));
    const ChannelHistory& h = history(kOther);
    EXPECT_EQ(h.messages.size(), 300u);
    // Older pages arrive after newer ones, so this order holds only if they are merged in front.
    EXPECT_TRUE(std::is_sorted(h.messages.begin(), h.messages.end(),
                               [](const Message& a, const Message& b) { return a.id < b.id; }));
    EXPECT_FALSE(h.loading);
}

TEST_F(ChatCommands, JumpEndsAndTellsWhy) {
    // The first page covers 71 to 120, so 110 is found without paging and the ids below 71 stay on
    // the server for the failing request at the end.
    fill_server_channel(kOther, 120);
    // Loaded already: no request, the row is highlighted again.
    jump_to_message(*view, kOther, 110);
    ASSERT_TRUE(run_until([&] { return view->chat.highlights.contains(110); }));
    // The baseline for the two no-request checks that follow.
    const auto before = page_targets(kOther).size();
    // Without clearing both, the checks after the second jump would pass on what the first one
    // left.
    view->chat.highlights.clear();
    view->status.status_text.reset();
    jump_to_message(*view, kOther, 110);
    EXPECT_TRUE(view->chat.highlights.contains(110));
    // Lets queued work run before counting, so a request put off to the event loop would be seen.
    clock.run_posted();
    EXPECT_EQ(page_targets(kOther).size(), before);
    EXPECT_FALSE(view->status.status_text);

    // A deleted message between loaded ones: nothing is fetched.
    server.with_model([](vdrm_test::Model& m) {
        auto& list = m.messages[kOther];
        list.erase(list.begin() + 99);  // id 100
    });
    // The held list starts at 71, so index 29 is 71 + 29 = 100. The client and the server now lack
    // the same message.
    history(kOther).messages.erase(history(kOther).messages.begin() + 29);  // id 100 too
    // 99 and 101 are both held, so the gap between them proves that 100 is gone and another page
    // could not bring it.
    jump_to_message(*view, kOther, 100);
    ASSERT_TRUE(
        run_until([&] { return view->status.status_text == "Сообщение не найдено — возможно, его удалили"; }));
    EXPECT_EQ(page_targets(kOther).size(), before);

    // Channel 999 is not in the view, so the answer comes at once, without waiting for a reply.
    jump_to_message(*view, 999, 1);
    EXPECT_EQ(view->status.status_text, "Нет доступа к этому каналу (или он удалён)");

    // A failing page request.
    view->status.status_text.reset();
    // The path given is a prefix of the messages address. The fault must be in place before the
    // jump, and id 5 lies below 71, the oldest held, so the jump has to fetch and meets the 500.
    server.inject_fault("GET", std::string(kApi) + "/channels/" + std::to_string(kOther),
                        vdrm_test::Fault{.status = 500, .body = R"({"error":"boom"})"});
    jump_to_message(*view, kOther, 5);
    ASSERT_TRUE(
        run_until([&] { return view->status.status_text && view->status.status_text->starts_with("Не получилось: "); }));
    // A failed page has to clear the flag just as a successful one does.
    EXPECT_FALSE(history(kOther).loading);
}

TEST_F(ChatCommands, JumpIntoAVoiceChannelShowsItsMessagesWithoutJoining) {
    // With 80 messages the first page holds 31 to 80, so reaching message 10 takes an older page
    // in the voice channel too.
    fill_server_channel(kVoice, 80);
    jump_to_message(*view, kVoice, 10);
    EXPECT_EQ(view->servers.current_channel, kVoice);
    ASSERT_TRUE(run_until([&] { return view->chat.highlights.contains(10); }));
    // Checked after the highlight, when the jump is over, so a join at a later step of it would be
    // noticed as well.
    EXPECT_FALSE(view->voice.voice_channel);
    EXPECT_TRUE(history_holds(kVoice, 10));
}

TEST_F(ChatCommands, JumpStopsQuietlyWhenTheUserMovesOn) {
    fill_server_channel(kOther, 300);
    // Two delayed replies: the channel's first page and the jump's first older page. The second
    // delay gives the test time to switch channels while that page is on its way.
    server.inject_fault("GET", std::string(kApi) + "/channels/" + std::to_string(kOther),
                        vdrm_test::Fault{.delay = 50ms, .times = 2});
    jump_to_message(*view, kOther, 5);
    // The jump's first page is in flight.
    ASSERT_TRUE(run_until([&] { return history(kOther).loaded && history(kOther).loading; }));
    open_channel(*view, kChannel);
    ASSERT_TRUE(run_until([&] { return !history(kOther).loading; }));
    // Moves the clock on and runs what is queued, so a jump that had wrongly gone on would have
    // sent its next request by now.
    clock.advance(1s);
    clock.run_posted();
    // The page in flight still joined its own history; no further page was asked for.
    EXPECT_EQ(history(kOther).messages.size(), 150u);
    // The two requests brought 251 to 300 and 151 to 250, hence the 150 messages. Message 5 would
    // have needed two more pages.
    EXPECT_EQ(page_targets(kOther).size(), 2u);
    EXPECT_EQ(view->servers.current_channel, kChannel);
}

// Pinned messages.

class PinnedMessages : public ChatCommands {
  protected:
    void SetUp() override {
        ChatCommands::SetUp();
        ui::register_layer_kinds();  // the panel's outside-press rule
        // pins_reply is read when a request comes in, so a test can change it between two loads of
        // the panel. Tests set the pins by hand; the pin route below does not alter this list.
        server.add_route("GET", std::string(kApi) + "/channels/{id}/pins", [this](const Request&) {
            return Response::json({{"messages", pins_reply}, {"has_more", false}});
        });
        // Replies with pinned_at only when the request pins and pin_time is set. Leaving pin_time
        // empty gives a reply without a time, and refuse_pin turns the request down with 403.
        server.add_route("POST", std::string(kApi) + "/messages/{id}/pin", [this](const Request& req) {
            if (refuse_pin) return Response::error(403, "нет прав");
            const bool on = Json::parse(req.body).value("on", false);
            return on && pin_time ? Response::json({{"ok", true}, {"pinned_at", *pin_time}})
                                  : Response::json({{"ok", true}});
        });
    }
    // Counts the loads of kChannel's pins, which is how the tests see that the open panel fetched
    // its list again.
    std::size_t pin_loads() const {
        return logged("GET", "/channels/" + std::to_string(kChannel) + "/pins").size();
    }

    Json pins_reply = Json::array();
    std::optional<std::int64_t> pin_time;
    bool refuse_pin = false;
};

// Pinned at 300, message 3 leads; 1 and 4 share 100 and keep the order of the reply; 2 has no pin
// time and goes last.
TEST_F(PinnedMessages, PanelListsNewestPinFirstUnpinnedLastTiesInServerOrder) {
    pins_reply = Json::array({stored_message(1, kChannel, 100), stored_message(2, kChannel),
                              stored_message(3, kChannel, 300), stored_message(4, kChannel, 100)});
    toggle_pins_panel(*view);
    ASSERT_TRUE(find_layer<PinsPanel>(view->layers));
    // The panel opens at once, empty and marked as loading, before the reply.
    EXPECT_TRUE(find_layer<PinsPanel>(view->layers)->loading);
    ASSERT_TRUE(run_until([&] { return !find_layer<PinsPanel>(view->layers)->loading; }));
    std::vector<std::int64_t> ids;
    for (const auto& m : find_layer<PinsPanel>(view->layers)->messages) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 1, 4, 2}));

    // The button again closes it; a reply that arrives after that fills nothing.
    toggle_pins_panel(*view);
    EXPECT_FALSE(find_layer<PinsPanel>(view->layers));
    // Holds the reply back so that it finds the panel already closed.
    server.inject_fault("GET", std::string(kApi) + "/channels/", vdrm_test::Fault{.delay = 30ms, .times = 1});
    toggle_pins_panel(*view);
    close_pins_panel(*view, true);
    // The second request counts the load from the first opening too. Waiting for it makes sure the
    // late reply really is on its way.
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/channels/10/pins", 2, 5s));
    clock.advance(100ms);
    clock.run_posted();
    EXPECT_FALSE(find_layer<PinsPanel>(view->layers));
    // The clock stands 100 ms past the outside press, which still counts as the same click, so the
    // button does not reopen what the press just closed. After another 400 ms it is a new click
    // and opens the panel.
    toggle_pins_panel(*view);  // right after a click outside closed it
    EXPECT_FALSE(find_layer<PinsPanel>(view->layers));
    clock.advance(400ms);
    toggle_pins_panel(*view);
    EXPECT_TRUE(find_layer<PinsPanel>(view->layers));
}

TEST_F(PinnedMessages, PinAndUnpinFollowTheReply) {
    // The message is put straight into the history; the stubbed pin route does not look it up.
    history().messages = {message(5, "42", "hi")};
    toggle_pins_panel(*view);
    ASSERT_TRUE(run_until([&] { return !find_layer<PinsPanel>(view->layers)->loading; }));

    // A fixed moment in the past, so the time taken from the reply cannot be confused with the
    // local clock's.
    pin_time = 1'650'000'000'000;
    set_message_pinned(*view, kChannel, 5);
    EXPECT_FALSE(history().messages[0].pinned_at);  // not before the reply
    ASSERT_TRUE(run_until([&] { return view->status.status_text == "Сообщение закреплено"; }));
    EXPECT_EQ(history().messages[0].pinned_at, pin_time);
    EXPECT_EQ(logged("POST", "/messages/5/pin").back().body, R"({"on":true})");
    // One load from opening the panel and one after the pin.
    ASSERT_TRUE(run_until([&] { return pin_loads() == 2; }));  // the open panel reloads

    // The same call now unpins: the direction comes from the pinned_at the message holds, as the
    // "on":false body shows.
    set_message_pinned(*view, kChannel, 5);
    ASSERT_TRUE(run_until([&] { return view->status.status_text == "Сообщение откреплено"; }));
    EXPECT_FALSE(history().messages[0].pinned_at);
    EXPECT_EQ(logged("POST", "/messages/5/pin").back().body, R"({"on":false})");

    // No usable time in the reply: the local clock's.
    pin_time.reset();
    // Read before the call, so a time stamped by the client cannot be smaller. It uses the system
    // clock, as the fixture's own clock is moved by hand.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    set_message_pinned(*view, kChannel, 5);
    ASSERT_TRUE(run_until([&] { return history().messages[0].pinned_at.has_value(); }));
    EXPECT_GE(*history().messages[0].pinned_at, now_ms);

    // The message is pinned here, so the refused request is an unpin and the pin must survive it.
    refuse_pin = true;
    set_message_pinned(*view, kChannel, 5);
    ASSERT_TRUE(
        run_until([&] { return view->status.status_text && view->status.status_text->starts_with("Не получилось: "); }));
    EXPECT_TRUE(history().messages[0].pinned_at);

    // Neither loaded nor in the panel: nothing is asked.
    const auto posts = logged("POST", "/messages/77/pin").size();
    set_message_pinned(*view, kChannel, 77);
    clock.run_posted();
    EXPECT_EQ(logged("POST", "/messages/77/pin").size(), posts);
}

TEST_F(PinnedMessages, MessageOnlyInThePanelCanBeUnpinned) {
    // Message 9 is in the panel's reply but not in the channel's history, so its pinned state can
    // be taken only from the panel.
    pins_reply = Json::array({stored_message(9, kChannel, 500)});
    toggle_pins_panel(*view);
    ASSERT_TRUE(run_until([&] { return !find_layer<PinsPanel>(view->layers)->loading; }));
    // Emptied before the unpin, because the reload that follows the reply reads it.
    pins_reply = Json::array();
    set_message_pinned(*view, kChannel, 9);
    ASSERT_TRUE(run_until([&] { return view->status.status_text == "Сообщение откреплено"; }));
    EXPECT_EQ(logged("POST", "/messages/9/pin").back().body, R"({"on":false})");
    ASSERT_TRUE(run_until([&] { return find_layer<PinsPanel>(view->layers)->messages.empty(); }));
    // A pin event for the panel's channel reloads it, though the message is not loaded; one for
    // another channel does not.
    pins_reply = Json::array({stored_message(9, kChannel, 600)});
    // Taken after the reload has finished, so a rise in the count can come only from the events
    // below.
    const auto loads = pin_loads();
    view->dispatch_server_event(
        {{"t", "message_pin"}, {"id", 9}, {"channel_id", kOther}, {"pinned_at", 600}});
    clock.run_posted();
    EXPECT_EQ(pin_loads(), loads);
    view->dispatch_server_event(
        {{"t", "message_pin"}, {"id", 9}, {"channel_id", kChannel}, {"pinned_at", 600}});
    ASSERT_TRUE(run_until([&] { return find_layer<PinsPanel>(view->layers)->messages.size() == 1; }));
}

// The image menu.

class Images : public ChatCommands {
  protected:
    void SetUp() override {
        ChatCommands::SetUp();
        // Points the home and config directories into the test's data directory, so saved pictures
        // land there and not in the folders of whoever runs the tests.
        home = data_dir / "home";
        fs::create_directories(home);
        // Both old values must be read before setenv replaces them, or TearDown would restore the
        // test's own paths.
        old_home = saved_env("HOME");
        old_config = saved_env("XDG_CONFIG_HOME");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        server.add_static_file("/img/cat.png", image_fixtures::png(3, 2, Qt::red), "image/png");
        // PNG bytes under a .webp address and type, to show which of the two the client goes by.
        server.add_static_file("/img/fake.webp", image_fixtures::png(4, 4, Qt::red), "image/webp");
        server.add_static_file("/img/notes.txt", "just words", "text/plain");
        // A 20000 x 20000 canvas announced in a few dozen bytes.
        std::string huge = vdrm_test::png_start(20000, 20000, '\x06');
        // The length is passed because the data holds zero bytes; built from the literal alone,
        // the string would end after three.
        vdrm_test::png_chunk(huge, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
        vdrm_test::png_chunk(huge, "IEND", "");
        server.add_static_file("/img/huge.png", huge, "image/png");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would inherit the temporary
        // home.
        restore_env("HOME", old_home);
        restore_env("XDG_CONFIG_HOME", old_config);
        ChatCommands::TearDown();
    }
    std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
    bool status_starts(std::string_view prefix) {
        return view->status.status_text && view->status.status_text->starts_with(prefix);
    }

    // Copies the value, since the pointer from getenv may not outlive a later setenv. Nullopt
    // means the variable was not set, which differs from set but empty.
    static std::optional<std::string> saved_env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // A variable that was not set before is removed again rather than left as an empty string.
    static void restore_env(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    fs::path home;
    std::optional<std::string> old_home, old_config;
};

TEST_F(Images, OpenedPicturesKeepTheirFormatsSuffixAndGoWhenTheClientEnds) {
    // Served below without a suffix in its address, so ".jpg" can come only from the type or the
    // bytes. RGB32 drops the alpha channel, which JPEG cannot store.
    const std::string jpeg = image_fixtures::encode(
        image_fixtures::solid(8, 8, Qt::blue).convertToFormat(QImage::Format_RGB32), "JPEG");
    ASSERT_FALSE(jpeg.empty());
    server.add_static_file("/img/photo", jpeg, "image/jpeg");
    const std::pair<const char*, const char*> cases[] = {
        {"/img/cat.png", ".png"},
        {"/img/photo", ".jpg"},
        {"/img/fake.webp", ".png"},  // what the bytes are, not what the address says
        {"/img/notes.txt", ""},
    };
    std::vector<fs::path> copies;
    for (const auto& [path, suffix] : cases) {
        SCOPED_TRACE(path);
        // Cleared for each address, so that front() is this picture's copy and the wait does not
        // end on the one before.
        opened_files.clear();
        open_picture_externally(*view, url(path));
        ASSERT_TRUE(run_until([&] { return !opened_files.empty(); }));
        const fs::path copy = opened_files.front();
        // The text file gets no suffix although its address ends in .txt: its bytes are no picture
        // format.
        EXPECT_EQ(copy.extension().string(), suffix);
        EXPECT_TRUE(fs::is_regular_file(copy));
        copies.push_back(copy);
    }
    // The viewer reads them after the hand-over: they stay until the client ends.
    for (const fs::path& c : copies) EXPECT_TRUE(fs::exists(c)) << c;
    remove_picture_copies();
    for (const fs::path& c : copies) EXPECT_FALSE(fs::exists(c)) << c;
}

// A desktop with no program for what the client hands it: the click that did nothing visible now
// says why, and a desktop that takes it leaves the status line alone.
TEST_F(Images, ALocalCopyOrFolderNoProgramTakesSaysSo) {
    server.with_model([](vdrm_test::Model& m) {
        m.files["demo/report.pdf"] = {"%PDF-1.4 test", "application/pdf"};
    });
    struct Case {
        const char* name;
        std::function<void()> open;
        std::string refused;
    };
    // The order matters: "file card again" relies on the download made by the case above it.
    const Case cases[] = {
        {"picture", [&] { open_picture_externally(*view, url("/img/cat.png")); },
         std::string(kPictureNotOpenedText) + "нет подходящей программы"},
        {"file card", [&] { open_file_attachment(*view, "demo/report.pdf", "report.pdf"); },
         std::string(kFileNotOpenedText) + "нет подходящей программы"},
        // Downloaded by the case before: the card opens its local copy again.
        {"file card again", [&] { open_file_attachment(*view, "demo/report.pdf", "report.pdf"); },
         std::string(kFileNotOpenedText) + "нет подходящей программы"},
        {"journal folder", [&] { open_journal_folder(*view); },
         "Не удалось открыть папку: нет подходящей программы"},
    };
    for (const bool opens : {false, true}) {
        desktop_opens_files = opens;
        // Forgets the downloads of the refused round, so the first file card of the second round
        // downloads again and both ways of opening run in both rounds.
        view->chat.downloads.clear();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (opens ? ", taken" : ", refused"));
            opened_files.clear();
            view->status.status_text.reset();
            c.open();
            // The path is recorded when it is handed to the desktop, whether the desktop takes it
            // or not, so the wait works in both rounds.
            ASSERT_TRUE(run_until([&] { return !opened_files.empty(); }));
            EXPECT_TRUE(fs::exists(opened_files.front())) << opened_files.front();
            if (opens)
                EXPECT_FALSE(view->status.status_text);
            else
                EXPECT_EQ(view->status.status_text, c.refused);
        }
    }
}

TEST_F(Images, SavingTwiceReplacesTheFileInsideTheDownloads) {
    // Opened by hand to show that saving closes the menu.
    open_layer(view->layers, ImageMenu{url("/img/cat.png"), "cat.png"});
    save_image(*view, url("/img/cat.png"), "cat.png");
    EXPECT_FALSE(find_layer<ImageMenu>(view->layers));
    ASSERT_TRUE(run_until([&] { return status_starts("Сохранено: "); }));
    const fs::path downloads = home / "Downloads";
    EXPECT_EQ(*view->status.status_text, "Сохранено: " + (downloads / "tamvex-cat.png").string());

    // The second save ends with the same text, so without the reset the wait would end before that
    // save had run.
    view->status.status_text.reset();
    save_image(*view, url("/img/cat.png"), "cat.png");
    ASSERT_TRUE(run_until([&] { return status_starts("Сохранено: "); }));
    EXPECT_EQ(*view->status.status_text, "Сохранено: " + (downloads / "tamvex-cat.png").string());
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1) << "one file";

    // A hostile name from the server stays a plain name inside the folder.
    view->status.status_text.reset();
    save_image(*view, url("/img/cat.png"), "../../.ssh/authorized_keys");
    ASSERT_TRUE(run_until([&] { return status_starts("Сохранено: "); }));
    // The name is read back from the status text, as the test does not fix what the client makes
    // of it; it checks the folder and the bytes.
    const fs::path saved = view->status.status_text->substr(std::string_view("Сохранено: ").size());
    EXPECT_EQ(saved.parent_path(), downloads);
    EXPECT_FALSE(fs::exists(home / ".ssh"));
    std::ifstream in(saved, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), image_fixtures::png(3, 2, Qt::red));
}

TEST_F(Images, FailedDownloadsAndUndecodableBytesSayWhy) {
    save_image(*view, url("/img/missing.png"), "missing.png");
    ASSERT_TRUE(run_until([&] { return status_starts("Не удалось сохранить: "); }));
    // A reason has to follow the prefix.
    EXPECT_GT(view->status.status_text->size(), std::string_view("Не удалось сохранить: ").size());
    EXPECT_FALSE(fs::exists(home / "Downloads" / "tamvex-missing.png"));

    copy_image(*view, url("/img/missing.png"));
    ASSERT_TRUE(run_until([&] { return status_starts("Не удалось скопировать: "); }));
    // The next failure starts with the same prefix, so the old text must go before waiting for it.
    view->status.status_text.reset();
    copy_image(*view, url("/img/notes.txt"));
    ASSERT_TRUE(run_until([&] { return status_starts("Не удалось скопировать: "); }));
    // The bytes arrived but are no picture; that has its own reason, distinct from a failure of
    // the clipboard.
    EXPECT_NE(view->status.status_text, "Не удалось скопировать: ошибка буфера");

    // A huge canvas is refused from its header, not decoded.
    view->status.status_text.reset();
    copy_image(*view, url("/img/huge.png"));
    ASSERT_TRUE(run_until([&] { return status_starts("Не удалось скопировать: "); }));
    EXPECT_NE(view->status.status_text->find("20000 x 20000"), std::string::npos) << *view->status.status_text;
}

TEST_F(Images, CopyPutsThePictureOnTheClipboardWhateverTheAddressSays) {
    copy_image(*view, url("/img/fake.webp"));
    // Waits for whatever status comes first, so a failure shows its text in the next check instead
    // of a time-out.
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_EQ(view->status.status_text, "Изображение скопировано");
    const QImage copied = QGuiApplication::clipboard()->image();
    // 4 by 4 is the size of the picture served as .webp, while cat.png is 3 by 2.
    EXPECT_EQ(copied.size(), QSize(4, 4));
}

// Files from the attach button and the clipboard.

class AttachAndPaste : public ChatCommands {
  protected:
    // The stream is a temporary and closes at the end of its statement, so the bytes are on disk
    // before the path is returned.
    fs::path write_file(const std::string& name, const std::string& bytes) {
        const fs::path p = data_dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::size_t picker_calls = 0;
    // Replaces the file dialog with one that gives a fixed answer. The answer is copied into the
    // posted call, so installing another picker does not change one still waiting. It comes
    // through clock.post, which leaves room for a test to act between the click and the answer.
    void answer_picker_with(std::expected<std::vector<std::string>, std::string> answer) {
        view->chat.pick_files = [this, answer](const OpenFilesRequest& request, FilesPicked done) {
            ++picker_calls;
            EXPECT_EQ(request.accept_label, "Отправить");
            EXPECT_TRUE(request.multiple);
            // The dialog answers later, from the event loop.
            clock.post([done, answer] { done(answer); });
        };
    }
};

TEST_F(AttachAndPaste, PickedFilesGoToTheChannelOfTheClick) {
    const auto a = write_file("a.txt", "alpha");
    const auto b = write_file("b.txt", "beta");
    answer_picker_with(std::vector<std::string>{a.string(), b.string()});
    open_attach_dialog(*view);
    open_channel(*view, kOther);  // the user moves on before answering
    // pending_sends is empty before the picker has answered too, so the logged message is what
    // shows that the sending took place.
    ASSERT_TRUE(run_until(
        [&] { return view->chat.pending_sends.empty() && !logged("POST", "/channels/10/messages").empty(); }));
    EXPECT_EQ(server.uploads().size(), 2u);
    EXPECT_TRUE(logged("POST", "/channels/20/messages").empty());
    EXPECT_EQ(picker_calls, 1u);
}

TEST_F(AttachAndPaste, CancelledOrRefusedPicksSendNothing) {
    // An empty list is how a cancelled dialog answers; an error is a dialog that failed. Both
    // leave the status line alone.
    answer_picker_with(std::vector<std::string>{});
    open_attach_dialog(*view);
    answer_picker_with(std::unexpected(std::string("portal gone")));
    open_attach_dialog(*view);
    clock.run_posted();
    EXPECT_FALSE(view->status.status_text);

    open_channel(*view, kNews);  // read-only for this member
    open_attach_dialog(*view);
    // Still two: in a read-only channel the picker is not even called.
    EXPECT_EQ(picker_calls, 2u);
    view->chat.pick_files = nullptr;  // no dialog wired: the button does nothing
    open_channel(*view, kChannel);
    open_attach_dialog(*view);
    clock.run_posted();
    EXPECT_TRUE(logged("POST", "/upload").empty());
}

TEST_F(AttachAndPaste, PastedPicturesSkipThePostingRulePastedPathsDoNot) {
    open_channel(*view, kNews);
    const auto file = write_file("c.txt", "gamma");
    // One paste with three kinds of content, made in a read-only channel: the picture is sent,
    // while the path falls under the posting rule and adds no send.
    std::vector<ClipboardEntry> paste{ClipboardText{"caption"},
                                      ClipboardPicture{image_fixtures::png(2, 2, Qt::red), "png"},
                                      ClipboardPaths{{file.string()}}};
    EXPECT_TRUE(save_pasted_image(*view, std::move(paste)));
    ASSERT_EQ(view->chat.pending_sends.size(), 1u);
    EXPECT_TRUE(view->chat.pending_sends[0].label.starts_with("«image_"));
    ASSERT_TRUE(run_until([&] { return view->chat.pending_sends.empty(); }));
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_TRUE(server.uploads()[0].filename.ends_with(".png"));

    // False tells the caller that the paste held nothing for this function to take.
    EXPECT_FALSE(save_pasted_image(*view, {ClipboardText{"just text"}}));

    // Too big for one file: refused before anything goes up.
    EXPECT_TRUE(
        save_pasted_image(*view, {ClipboardPicture{std::string(kMaxAttachmentBytes + 1, 'x'), "jpeg"}}));
    ASSERT_TRUE(view->status.status_text);
    // One byte over the limit is enough to be refused. The "jpeg" format appears as .jpg in the
    // file's name.
    EXPECT_TRUE(view->status.status_text->ends_with(".jpg: больше 25 МБ"));
    EXPECT_TRUE(view->chat.pending_sends.empty());

    // With no channel open the picture has nowhere to go: the paste still counts as handled, but
    // the upload count stays at one.
    open_server_view(*view, std::nullopt);
    EXPECT_TRUE(save_pasted_image(*view, {ClipboardPicture{image_fixtures::png(2, 2, Qt::red), "png"}}));
    clock.run_posted();
    EXPECT_EQ(server.uploads().size(), 1u);
}

TEST_F(AttachAndPaste, ClipboardEntriesFromAPaste) {
    QMimeData data;
    data.setData("image/jpeg", QByteArray("jpeg bytes"));
    data.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl("https://example.invalid/x.png")});
    data.setText("words");
    // The entries come out as paths, picture, text, whatever order they were set in. The https
    // address is not a local file and adds no path.
    const auto entries = clipboard_entries(data);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::get<ClipboardPaths>(entries[0]).paths, std::vector<std::string>{"/tmp/one.txt"});
    EXPECT_EQ(std::get<ClipboardPicture>(entries[1]).bytes, "jpeg bytes");
    EXPECT_EQ(std::get<ClipboardPicture>(entries[1]).format, "jpeg");
    EXPECT_EQ(std::get<ClipboardText>(entries[2]).text, "words");

    QMimeData decoded;
    // A decoded image has no encoded bytes to pass on, so it is encoded as PNG; the "image/jpeg"
    // bytes above went through unchanged.
    decoded.setImageData(QImage(5, 5, QImage::Format_RGB32));
    const auto png = clipboard_entries(decoded);
    ASSERT_FALSE(png.empty());
    const auto* picture = std::get_if<ClipboardPicture>(&png[0]);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->bytes.starts_with("\x89PNG"));
}

TEST_F(AttachAndPaste, SystemDialogAnswersWithoutANestedLoop) {
    const auto file = write_file("d.txt", "delta");
    // Keeps two outcomes apart: nullopt is an error, an empty list is a cancelled dialog.
    std::vector<std::optional<std::vector<std::string>>> answers;
    const FilePicker picker = qt_file_picker(nullptr);
    // Calls the picker and looks for the visible dialog among the top-level widgets. That this
    // code runs at all while the dialog is open shows the call did not block.
    auto open_dialog = [&] {
        picker(OpenFilesRequest{"Отправить", true},
               [&](auto picked) { answers.push_back(picked ? std::optional(*picked) : std::nullopt); });
        // It came back at once: the dialog is up and waits for the user.
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        return dialog;
    };
    QFileDialog* first = open_dialog();
    ASSERT_TRUE(first);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(first->labelText(QFileDialog::Accept), "Отправить");
    EXPECT_EQ(first->fileMode(), QFileDialog::ExistingFiles);
    first->reject();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::vector<std::string>{});

    QFileDialog* second = open_dialog();
    ASSERT_TRUE(second);
    second->setDirectory(QString::fromStdString(data_dir.string()));
    second->selectFile(QString::fromStdString(file.string()));
    // QFileDialog makes accept() protected while QDialog has it public; through the base the
    // virtual call still reaches the file dialog's own version.
    static_cast<QDialog*>(second)->accept();  // the button press
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::vector<std::string>{file.string()});
}

// The system's dialog of an account that signs out (or whose session expired) goes with it: left
// open, it stood window-modal over the sign-in card, and the files picked in it went nowhere.
TEST_F(AttachAndPaste, ALogOutCancelsTheSystemDialogItsAccountOpened) {
    const auto file = write_file("e.txt", "echo");
    // Both hooks are needed: the first opens the dialog and the second lets the log-out close it.
    view->chat.pick_files = qt_file_picker(nullptr);
    view->chat.close_file_pickers = close_file_pickers;
    const auto open_dialog = []() -> QFileDialog* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        return nullptr;
    };
    open_attach_dialog(*view);
    QFileDialog* dialog = open_dialog();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(QString::fromStdString(data_dir.string()));
    // A file is already chosen, so a log-out that accepted the dialog instead of cancelling it
    // would have something to upload.
    dialog->selectFile(QString::fromStdString(file.string()));
    log_out(*view);
    EXPECT_EQ(open_dialog(), nullptr) << "the dialog stayed open after the log-out";
    clock.run_posted();
    EXPECT_TRUE(server.uploads().empty());
}

// Picker tiles and the forward dialog's search.

TEST_F(ChatCommands, GifTileSendsItsBodyWithTheReplyTarget) {
    view->chat.gif_media_host = "https://gifs.invalid";
    begin_reply(*view, 7, "bob");
    // Takes the reply target and clears it, so the second GIF's body has no reply_to.
    send_gif(*view, GifItem{.id = "Q1", .w = 10, .h = 20});
    EXPECT_FALSE(view->chat.reply_to);
    // Has a file, so it goes as an attachment and not as a link. The blank title gives the name
    // "gif.gif", and the extension is lower-cased from .GIF.
    send_gif(*view, GifItem{.id = "Q2", .title = " ", .file = "g/2.GIF"});
    ASSERT_TRUE(run_until([&] { return logged("POST", "/channels/10/messages").size() == 2; }));
    const auto posts = logged("POST", "/channels/10/messages");
    std::vector<std::string> bodies{posts[0].body, posts[1].body};
    // The two posts may arrive in either order. Sorting puts the empty content first, because its
    // closing quote sorts before the "h" of the link.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies[0],
              R"({"content":"","attachments":[{"file":"g/2.GIF","name":"gif.gif","ext":"gif","size":0}]})");
    // The pictures' host is another: the link stays on the service's, which readers take for a GIF.
    EXPECT_EQ(bodies[1], R"({"content":"https://media.giphy.com/media/Q1/giphy.gif#10x20","reply_to":7})");
}

TEST_F(ChatCommands, EnterInTheForwardSearchSendsOnlyOnASingleMatch) {
    // The direct chat's id serves as the channel id the forwarded message is posted to.
    view->social.dm_list = {Dm{.id = 1'000'000'005, .user = UserBrief{"42", "bob", "", "Боб", ""}}};
    fill_server_channel(kChannel, 3);  // the server copies the message it forwards
    open_forward_dialog(*view, kChannel, {3});
    auto& search = forward_search_input(*view);
    EXPECT_TRUE(search.value().empty());
    search.set_value("нет такого");
    submit_forward_search(*view);
    // An empty search leaves more than one target, and the text before it matched none; neither
    // may start a send.
    search.set_value("");  // several targets
    submit_forward_search(*view);
    EXPECT_FALSE(find_layer<ForwardDialog>(view->layers)->sending);

    // The spaces are trimmed and the case ignored, for Cyrillic too. The match is on the display
    // name, as the login is in Latin letters.
    search.set_value("  БОБ ");
    // A real key press, which also checks that Enter in the field is wired to the submit called
    // directly above.
    QTest::keyClick(search.widget(), Qt::Key_Return);
    EXPECT_TRUE(find_layer<ForwardDialog>(view->layers)->sending);
    ASSERT_TRUE(run_until([&] { return !find_layer<ForwardDialog>(view->layers); }));
    // The body carries the id of the message and no text; the server fills in the content, which
    // is why the channel was filled first.
    EXPECT_EQ(logged("POST", "/channels/1000000005/messages").at(0).body, R"({"content":"","fwd_from":3})");
    EXPECT_TRUE(view->status.status_text->starts_with("Переслано в "));
}

}  // namespace
}  // namespace tamvex::testing
