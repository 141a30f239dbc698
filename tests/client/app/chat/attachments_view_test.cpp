/*
 * Drives attaching, scanning, cancelling, forwarding and deleting through the view's commands
 * against the in-process test server, then compares three records: the view's chat state, its
 * status line and the requests the server logged. A command starts work that ends only while the
 * virtual clock is run, so the tests wait with run_until before they look at results. Checks that
 * nothing was sent need a wait of their own first, since an empty log right after a command proves
 * little. Handlers and test bodies share counters through atomics held by shared pointers.
 */
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/status/state.h"
#include "client/app/chat/composer_fixture.h"

#include <atomic>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class Attachments : public ComposerFixture {};

// Each file's bytes carry its own name, "bytes of a.txt" for a.txt, and the order of the names is
// kept.
std::vector<UploadFile> files(std::initializer_list<const char*> names) {
    std::vector<UploadFile> out;
    for (const char* n : names) out.push_back({n, std::string("bytes of ") + n});
    return out;
}

TEST_F(Attachments, ThreeFilesGoAsOneUploadAndOneMessage) {
    attach_files(*view, kChannel, files({"a.txt", "b.png", "c.pdf"}));
    ASSERT_EQ(view->chat.pending_sends.size(), 1u);
    EXPECT_EQ(view->chat.pending_sends[0].label, "3 файла");
    ASSERT_TRUE(run_until([&] { return view->chat.pending_sends.empty(); }));
    // One logged request but three stored files: the whole batch travels in a single multipart
    // body.
    EXPECT_EQ(logged("POST", "/upload").size(), 1u);
    EXPECT_EQ(server.uploads().size(), 3u);
    ASSERT_EQ(history().messages.size(), 1u);
    EXPECT_EQ(history().messages[0].attachments.size(), 3u);
}

TEST_F(Attachments, SeventhFileIsRefusedAndNothingGoesUp) {
    // Seven is one above the limit, and the batch is refused whole: it is not cut down to its
    // first six.
    attach_files(*view, kChannel, files({"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(view->status.status_text, "За раз — не больше 6 файлов");
    EXPECT_TRUE(view->chat.pending_sends.empty());
    attach_files(*view, kChannel, {});
    EXPECT_TRUE(view->chat.pending_sends.empty());
    clock.run_posted();
    EXPECT_TRUE(logged("POST", "/upload").empty());
}

TEST_F(Attachments, ScanRunPostsCleanFilesAndShowsTheInfectedNotice) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    server.add_route("POST", std::string(kApi) + "/upload", [](const Request& req) {
        auto boundary = vdrm_test::multipart_boundary(req.content_type);
        auto parts = boundary ? vdrm_test::parse_multipart(req.body, *boundary) : std::nullopt;
        if (!parts) return Response::error(400, "bad");
        Json list = Json::array();
        // The scan id is built from the file name, "f/warn.txt" for warn.txt, so that the scan
        // route below can choose its verdict from the id alone. The pending state is what sends
        // the client on to ask that route.
        for (const auto& p : *parts)
            list.push_back({{"file", "f/" + p.filename},
                            {"name", p.filename},
                            {"size", p.data.size()},
                            {"ext", "txt"},
                            {"scan", {{"s", "pending"}}}});
        return Response::json({{"files", list}});
    });
    server.add_route("GET", std::string(kApi) + "/scan/file/{id*}", [asked](const Request& req) {
        const std::string& id = req.params.at("id");
        // The counter is shared by all files: checks 1 to 3 answer pending whichever file they ask
        // about, and from the 4th on each file gets its verdict.
        if (++*asked <= 3) return Response::json({{"scan", {{"s", "pending"}}}});
        if (id.find("warn") != std::string::npos)
            return Response::json({{"scan", {{"s", "warn"}, {"vt", {{"m", 2}, {"n", 60}}}}}});
        if (id.find("virus") != std::string::npos)
            return Response::json({{"scan", {{"s", "infected"}, {"t", "EICAR"}}}});
        return Response::json({{"scan", {{"s", "clean"}}}});
    });
    // The first check is held until the strip has been seen scanning: the checks follow each other at
    // once, so without the hold the phase may come and go between two looks.
    server.inject_fault("GET", std::string(kApi) + "/scan/file/", vdrm_test::Fault{.hold = "scan", .times = 1});
    attach_files(*view, kChannel, files({"clean.txt", "warn.txt", "virus.txt"}));
    ASSERT_TRUE(run_until([&] {
        return !view->chat.pending_sends.empty() && view->chat.pending_sends[0].phase == SendPhase::Scanning;
    }));
    server.release("scan");
    ASSERT_TRUE(run_until([&] { return view->chat.pending_sends.empty(); }));
    EXPECT_EQ(view->status.status_text, "«virus.txt»: EICAR — файл удалён и не отправлен");
    const auto posts = logged("POST", "/channels/10/messages");
    ASSERT_EQ(posts.size(), 1u);
    const Json body = Json::parse(posts[0].body);
    // Three files went up and two are posted, in their first order: a warn verdict does not hold a
    // file back, an infected one does.
    ASSERT_EQ(body["attachments"].size(), 2u);
    EXPECT_EQ(body["attachments"][0]["name"], "clean.txt");
    EXPECT_EQ(body["attachments"][1]["name"], "warn.txt");
}

TEST_F(Attachments, CancelDropsTheStripAndPostsNothing) {
    // The delay keeps the answer away for 200 ms, so the cancel falls before the upload can
    // finish.
    server.inject_fault("POST", std::string(kApi) + "/upload", vdrm_test::Fault{.delay = 200ms, .times = 1});
    attach_files(*view, kChannel, files({"a.txt"}));
    cancel_pending_sends(*view);
    EXPECT_TRUE(view->chat.pending_sends.empty());
    EXPECT_EQ(view->status.status_text, "Отправка отменена");
    // Cancelling does not stop the request from reaching the server. Waiting for it here makes the
    // next check cover the time after the upload.
    ASSERT_TRUE(run_until([&] { return logged("POST", "/upload").size() == 1; }));
    // The condition is never true, so the clock runs the full 500 ms, well past the delayed
    // answer: a message wrongly posted after it would be in the log.
    clock.run_until([] { return false; }, 500ms);
    EXPECT_TRUE(logged("POST", "/channels/10/messages").empty());
}

// The server stops while the files go up (they reached it, the answer never came) and starts again:
// the send ends with its failure in the status line, and nothing goes up or out again by itself.
TEST_F(Attachments, AServerStoppedDuringTheUploadEndsTheSendAndNothingIsSentAgain) {
    auto arrived = std::make_shared<std::atomic<int>>(0);
    server.add_route("POST", std::string(kApi) + "/upload", [arrived](const Request&) {
        ++*arrived;
        std::this_thread::sleep_for(1s);  // the server stops meanwhile
        return Response::json({{"files", Json::array()}});
    });
    server.inject_fault("POST", std::string(kApi) + "/upload", vdrm_test::Fault{.lose_answer = true});
    attach_files(*view, kChannel, files({"a.txt"}));
    // The server may stop only once the handler has been entered; stopped earlier, it would test a
    // refused connection instead of a lost answer.
    ASSERT_TRUE(run_until([&] { return arrived->load() == 1; }));
    server.stop();
    ASSERT_TRUE(run_until([&] { return view->chat.pending_sends.empty(); })) << "the send waits for ever";
    ASSERT_TRUE(view->status.status_text.has_value()) << "the failure was not told";
    EXPECT_TRUE(view->status.status_text->starts_with("нет связи: ")) << *view->status.status_text;
    ASSERT_TRUE(server.start());
    clock.run_until([] { return false; }, 3s);
    // The counter belongs to the test and outlives the restart, so a second upload to the
    // restarted server would make it 2.
    EXPECT_EQ(arrived->load(), 1);
    EXPECT_TRUE(logged("POST", "/channels/10/messages").empty());
    EXPECT_TRUE(history().messages.empty());
}

TEST_F(Attachments, ForwardOfThreeStopsAtTheSecondFailure) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server.add_route("POST", std::string(kApi) + "/channels/20/messages", [count](const Request& req) {
        Json body = Json::parse(req.body);
        ++*count;
        // Message 12 must be the second one sent for the numbers below to hold: one forwarded, two
        // requests, the third never tried. Sent in the order given, 13, 11, 12, they would be two
        // forwarded and three requests.
        if (body["fwd_from"] == 12) return Response::error(403, "нельзя");
        return Response::json({{"message", nullptr}});
    });
    view->chat.selected_messages = {kChannel, {13, 11, 12}};
    open_forward_dialog(*view, kChannel, {13, 11, 12});
    // Kept to show later that the dialog still open is the same layer, not a new one opened after
    // the failure.
    const auto layer = layer_id<ForwardDialog>(view->layers);
    send_forward(*view, kOther, "#other");
    send_forward(*view, kOther, "#other");  // already sending: dropped
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Переслано 1 из 3: ")) << *view->status.status_text;
    EXPECT_EQ(count->load(), 2);
    ASSERT_TRUE(find_layer<ForwardDialog>(view->layers));
    EXPECT_EQ(layer_id<ForwardDialog>(view->layers), layer);
    EXPECT_FALSE(find_layer<ForwardDialog>(view->layers)->sending);
    // A partly failed forward leaves the selection whole, including the message that did go out.
    EXPECT_EQ(view->chat.selected_messages.ids.size(), 3u);
}

TEST_F(Attachments, DeleteOneByPathAndSeveralInOneRequest) {
    server.add_route("DELETE", std::string(kApi) + "/messages/{id}", [](const Request&) {
        return Response::json({{"ok", true}});
    });
    server.add_route("POST", std::string(kApi) + "/channels/{id}/messages/delete", [](const Request&) {
        return Response::json({{"ok", true}});
    });
    view->chat.selected_messages = {kChannel, {5, 3}};
    delete_messages(*view, kChannel, {7});
    ASSERT_TRUE(run_until([&] { return logged("DELETE", "/messages/7").size() == 1; }));
    delete_messages(*view, kChannel, {5, 3});
    // The wait takes any status text as the end of the bulk delete, so it relies on the single
    // delete before it having set none.
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_EQ(view->status.status_text, "Удалено: 2 сообщения");
    EXPECT_TRUE(view->chat.selected_messages.ids.empty());
    const auto bulk = logged("POST", "/channels/10/messages/delete");
    ASSERT_EQ(bulk.size(), 1u);
    // The ids go out in the order the caller gave, 5 before 3.
    EXPECT_EQ(bulk[0].body, R"({"ids":[5,3]})");
}

}  // namespace
}  // namespace tamvex::testing
