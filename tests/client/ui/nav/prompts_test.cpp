// The custom-status and bug-report prompts in the real window against the local test server:
// opened from their buttons, typed into with keys, sent, and what the replies change.
#include "nav_fixture.h"

#include "app/layers/layer.h"
#include "app/social/prompts.h"
#include "tfw/input.h"

#include <QAbstractScrollArea>
#include <QSysInfo>
#include <QTest>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Drives both prompts the way a user does and checks three things at each stage: the window, the
// requests the server logged and the view's state. SetUp registers the two routes, then each test
// calls open() before it touches the window. Held faults freeze a request halfway so that the busy
// state can be examined, and 500 faults show what survives a refusal. The last test skips the
// prompts and feeds fixed times and channel ids to the functions that build a report.
class PromptsTest : public NavFixture {
  protected:
    void SetUp() override {
        NavFixture::SetUp();
        // The status route answers as the service does, with the stored profile.
        server.add_route("PUT", std::string(kApi) + "/profile", [](const vdrm_test::Request& req) {
            Json body = Json::parse(req.body, nullptr, false);
            Json p = nav_user("100000000000000001", "demo", "Демо");
            // Echoes what was sent, so a status that later appears in the view has made the round
            // trip; a body without the key gives an empty status.
            p["custom_status"] = body.value("custom_status", "");
            return vdrm_test::Response::json({{"profile", p}});
        });
        server.add_route("POST", std::string(kApi) + "/bugreport", [](const vdrm_test::Request&) {
            return vdrm_test::Response::json({{"ok", true}});
        });
    }
    // Null while no prompt is open, which the tests use as the sign that it closed. Looked up anew
    // on each call, since a pointer kept over a close would dangle.
    const Prompt* prompt() { return find_layer<Prompt>(view->layers); }
    // The log keeps growing through a test, so index 0 is the first request to the path and index
    // 1 the second.
    std::vector<vdrm_test::LoggedRequest> sent(const char* path) {
        return server.requests_to(std::string(kApi) + path);
    }
    // Parsing without exceptions turns a malformed body into a discarded value, which equals no
    // expected object.
    Json body_of(const vdrm_test::LoggedRequest& r) { return Json::parse(r.body, nullptr, false); }
    float opacity(std::string_view id) { return tt::style(*main->window, id).opacity; }
};

TEST_F(PromptsTest, CustomStatusIsSetAndRemovedThroughItsPrompt) {
    open();
    tt::click(*main->window, "me-box");
    settle();
    tt::click(*main->window, "st-status");
    settle();
    ASSERT_TRUE(shown("pr"));
    EXPECT_FALSE(shown("status-pop")) << "the own-status popup closes";
    const std::string frame = texts_under(node("pr"));
    for (const char* want :
         {"Задать статус", "Свободный статус виден под ником в списке участников. До 64 символов.",
          "Сохранить", "Убрать", "Отмена"})
        EXPECT_NE(frame.find(want), std::string::npos) << want << " in " << frame;
    EXPECT_FLOAT_EQ(float(tt::bounds(*main->window, "pr").width()), 440);
    // The reference is still read after the prompt has closed and opened again: the field belongs
    // to the view, not to the prompt's layer.
    tfw::TextInput& in = prompt_input(*view);

    // Typed with keys; a 65th character is refused.
    tt::type_focused(*main->window, std::string(70, 'x'));
    EXPECT_EQ(in.value(), std::string(64, 'x'));
    // Selects the 64 letters so that the next text replaces them; a full field would refuse it.
    tt::key_focused(*main->window, Qt::Key_A, Qt::ControlModifier);
    tt::type_focused(*main->window, "  работаю  ");
    // Has to be in place before Return sends the request. The reply then waits for
    // release("status"), and times = 1 leaves the later requests alone.
    server.inject_fault("PUT", std::string(kApi) + "/profile",
                        vdrm_test::Fault{.hold = "status", .times = 1});
    tt::key_focused(*main->window, Qt::Key_Return);
    settle();
    // The request arrives in its own time, and sent("/profile")[0] needs it to be in the log. Of
    // the 11 characters typed, the blanks at both ends are gone and 7 are sent.
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/profile", 1, 5s));
    EXPECT_EQ(body_of(sent("/profile")[0]), Json({{"custom_status", "работаю"}}));
    // While it is under way: the buttons dimmed, a second OK, "modal-x" and Escape do nothing.
    ASSERT_TRUE(prompt() && prompt()->busy);
    EXPECT_FLOAT_EQ(opacity("pr-ok"), 0.6f);
    tt::click(*main->window, "pr-ok");
    tt::key(*main->window, Qt::Key_Escape);
    tt::click(*main->window, "pr-cancel");
    settle();
    EXPECT_TRUE(shown("pr"));
    EXPECT_EQ(sent("/profile").size(), 1u);
    server.release("status");
    ASSERT_TRUE(wait([&] { return !prompt(); }));
    EXPECT_EQ(status(), "Статус обновлён");
    // One reply has to reach three places: the session's own user, the member record in server 1
    // and the text of the box.
    EXPECT_EQ(view->session.me.custom_status, "работаю");
    EXPECT_EQ(view->servers.find_server(1)->members[0].custom_status.view(), "работаю");
    EXPECT_NE(texts_under(node("me-box")).find("работаю"), std::string::npos) << texts_under(node("me-box"));

    // Opened again it holds the status; "Убрать" sends an empty one.
    tt::click(*main->window, "me-box");
    settle();
    tt::click(*main->window, "st-status");
    settle();
    EXPECT_EQ(in.value(), "работаю");
    tt::click(*main->window, "pr-clear");
    ASSERT_TRUE(wait([&] { return !prompt(); }));
    EXPECT_EQ(body_of(sent("/profile")[1]), Json({{"custom_status", ""}}));
    EXPECT_EQ(status(), "Статус убран");
    EXPECT_EQ(view->session.me.custom_status, "");

    // A refused request keeps the prompt open with its text, no longer busy.
    tt::click(*main->window, "me-box");
    settle();
    tt::click(*main->window, "st-status");
    settle();
    tt::type_focused(*main->window, "сплю");
    server.inject_fault("PUT", std::string(kApi) + "/profile", vdrm_test::Fault{.status = 500, .times = 1});
    tt::click(*main->window, "pr-ok");
    // A closed prompt makes this false, so the wait succeeds only if the prompt outlived the
    // refusal.
    ASSERT_TRUE(wait([&] { return prompt() && !prompt()->busy; }));
    EXPECT_EQ(in.value(), "сплю");
    EXPECT_FALSE(status().empty());
    // The same key did nothing while the request was held; with busy cleared it closes the prompt.
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("pr"));
}

TEST_F(PromptsTest, BugReportNeedsFiveCharactersAndCarriesTheRealSystem) {
    open();
    // Makes channel 100 of server 1 the current one, which the report must later name as
    // "text:100".
    tt::click(*main->window, "rail-1");
    settle();
    tt::click(*main->window, "ch-100");
    settle();
    tt::click(*main->window, "bug-report");
    settle();
    ASSERT_TRUE(shown("pr"));
    EXPECT_FLOAT_EQ(float(tt::bounds(*main->window, "pr").width()), 520);
    const std::string frame = texts_under(node("pr"));
    for (const char* want : {"Сообщить о баге", "Опиши, что случилось.", "Отправить", "Отмена"})
        EXPECT_NE(frame.find(want), std::string::npos) << want << " in " << frame;
    EXPECT_FALSE(shown("pr-clear"));

    // Four characters between blanks are refused; Enter only breaks the line.
    tt::type_focused(*main->window, "  abcd  ");
    // The line break is trimmed along with the blanks, so the text still counts as 4 characters
    // when the button is pressed.
    tt::key_focused(*main->window, Qt::Key_Return);
    settle();
    EXPECT_TRUE(sent("/bugreport").empty());
    tt::click(*main->window, "pr-ok");
    settle();
    EXPECT_EQ(status(), "Опиши баг хотя бы парой слов");
    EXPECT_TRUE(sent("/bugreport").empty());
    ASSERT_TRUE(prompt() && !prompt()->busy);

    // Back into the text, which the button took the focus from.
    auto* area = qobject_cast<QAbstractScrollArea*>(bug_report_input(*view).widget());
    ASSERT_TRUE(area);
    // A scroll area takes mouse presses on its viewport, while keys go to the widget itself.
    QTest::mouseClick(area->viewport(), Qt::LeftButton);
    QTest::keyClick(bug_report_input(*view).widget(), Qt::Key_A, Qt::ControlModifier);
    // Exactly five characters, the shortest text that is accepted.
    tt::type_focused(*main->window, "abcde");
    // Holding the reply keeps the first request under way during the second press; a quick answer
    // could close the prompt between the two.
    server.inject_fault("POST", std::string(kApi) + "/bugreport",
                        vdrm_test::Fault{.hold = "report", .times = 1});
    tt::click(*main->window, "pr-ok");
    tt::click(*main->window, "pr-ok");
    settle();
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/bugreport", 1, 5s));
    server.release("report");
    ASSERT_TRUE(wait([&] { return !prompt(); }));
    EXPECT_EQ(sent("/bugreport").size(), 1u) << "the second press found it busy";
    EXPECT_EQ(status(), "Спасибо! Репорт отправлен");
    const Json report = body_of(sent("/bugreport")[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    // Compares the order as well as the names, so Json must keep insertion order: sorted keys
    // would begin with "at".
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "version", "os", "ua", "desktop", "native", "channel",
                                              "at", "errors"}));
    EXPECT_EQ(report["text"], "abcde");
    EXPECT_EQ(report["version"], "native 0.2.44-alpha");
    EXPECT_EQ(report["os"],
              QSysInfo::kernelType().toStdString() + " " + QSysInfo::currentCpuArchitecture().toStdString());
    // Shows that the system is read from the running machine rather than being a fixed text.
    EXPECT_NE(report["os"], "windows x86_64");
    EXPECT_EQ(report["ua"], "Tamvex Vendrimoor Native (Qt " + std::string(qVersion()) + ") 0.2.44-alpha");
    EXPECT_EQ(report["desktop"], true);
    EXPECT_EQ(report["native"], true);
    EXPECT_EQ(report["channel"], "text:100");
    // The time comes from the real clock here, so just the UTC suffix is checked; exact forms are
    // covered with a fixed time in the next test.
    EXPECT_TRUE(report["at"].get<std::string>().ends_with("+00:00")) << report["at"];
    EXPECT_EQ(report["errors"], Json::array());

    // A failure says so after "Не отправилось: " and keeps the text for another try.
    tt::click(*main->window, "bug-report");
    settle();
    EXPECT_EQ(bug_report_input(*view).value(), "") << "every opening starts empty";
    tt::type_focused(*main->window, "снова упало");
    server.inject_fault("POST", std::string(kApi) + "/bugreport",
                        vdrm_test::Fault{.status = 500, .times = 1});
    tt::click(*main->window, "pr-ok");
    ASSERT_TRUE(wait([&] { return prompt() && !prompt()->busy; }));
    // Only the prefix is fixed; the reason after it is left open.
    EXPECT_TRUE(status().starts_with("Не отправилось: ")) << status();
    EXPECT_EQ(bug_report_input(*view).value(), "снова упало");
}

TEST_F(PromptsTest, ReportChannelAndTimeFollowTheirRules) {
    open();
    using std::chrono::system_clock;
    // This is 2023-11-14 22:13:20 UTC, a whole second, so any fraction in the results comes from
    // the offset added to it.
    const system_clock::time_point base = system_clock::from_time_t(1'700'000'000);
    // The fraction takes no digits, 3, 6 or 9, whichever is the fewest that hold the value: 5 ms
    // gives .005, 1500 µs gives .001500 and 7 ns gives .000000007.
    struct TimeCase {
        std::chrono::nanoseconds after;
        const char* text;
    } times[] = {
        {0ns, "2023-11-14T22:13:20+00:00"},
        {std::chrono::milliseconds(5), "2023-11-14T22:13:20.005+00:00"},
        {std::chrono::microseconds(1500), "2023-11-14T22:13:20.001500+00:00"},
        {7ns, "2023-11-14T22:13:20.000000007+00:00"},
    };
    // The cast drops whatever is finer than the clock's tick, so the 7 ns row needs a system_clock
    // that counts nanoseconds.
    for (const TimeCase& c : times)
        EXPECT_EQ(rfc3339_utc(base + std::chrono::duration_cast<system_clock::duration>(c.after)), c.text);

    // No open channel gives null, and the other ids get a "dm:", "voice:" or "text:" prefix; an id
    // that is found nowhere falls back to "text:".
    struct ChannelCase {
        std::optional<std::int64_t> open;
        Json channel;
    } channels[] = {
        {std::nullopt, nullptr},
        {1000000001, "dm:1000000001"},
        {102, "voice:102"},
        {999, "text:999"},  // in no loaded server
    };
    for (const ChannelCase& c : channels) {
        // Set directly instead of by a click, since 999 has no row in the window to press.
        view->servers.current_channel = c.open;
        EXPECT_EQ(bug_report_object(*view, "x", base)["channel"], c.channel) << c.channel;
    }
}

}  // namespace
}  // namespace tamvex::testing
