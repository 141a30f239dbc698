/*
 * Drives AttachmentSendFlow, which turns a list of files into an upload, scan queries and a
 * message post, in two ways. run_attachment_send carries out its steps as real requests to the
 * loopback server in Harness, whose two routes share a ScanScript linking upload ids to verdicts.
 * The virtual-clock test instead feeds hand-made replies and times straight into the flow. Either
 * way a step has to be carried out and its result given to the matching on_ method before the next
 * step is known. The last tests check the helpers that build scan paths, notices and attachment
 * records.
 */
#include "actions/attachment_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "client/actions/actions_fixture.h"
#include "server/multipart.h"

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;
using vdrm_test::Request;
using vdrm_test::Response;

// Runs a whole send on the test's thread against the test server, step by step as the chat does.
struct BlockingSendHooks {
    // Left empty, the loop really sleeps on the test's thread; a test that sets it decides what a
    // wait costs.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The flow is handed the time with each upload, scan and wait result, so a test can replace
    // the clock here without touching the loop.
    std::function<AttachmentSendFlow::Clock::time_point()> now = [] {
        return AttachmentSendFlow::Clock::now();
    };
    std::function<void(SendPhase)> on_phase;
    std::function<void(const std::vector<std::string>&)> on_notices;
};

// Loops until the flow yields Done, reporting phase changes and notices before the current step is
// carried out. The files come by value because the loop empties them once they are uploaded.
SendOutcome run_attachment_send(AttachmentSendFlow& flow, const ApiClient& api, std::vector<UploadFile> files,
                                const BlockingSendHooks& hooks) {
    // Read before start(), so a phase that start() itself enters still counts as a change and
    // reaches on_phase.
    auto phase = flow.phase();
    auto step = flow.start();
    for (;;) {
        if (flow.phase() != phase && hooks.on_phase) hooks.on_phase(flow.phase());
        phase = flow.phase();
        // Taken before the Done check below, so notices raised together with the last step still
        // reach the hook. They are taken even when no hook is set.
        if (auto notices = flow.take_notices(); !notices.empty() && hooks.on_notices)
            hooks.on_notices(notices);
        // The pointer refers into step, so the move empties the stored outcome; that is fine only
        // because the function returns here.
        if (auto* done = std::get_if<AttachmentSendFlow::Done>(&step)) return std::move(done->outcome);
        if (std::holds_alternative<AttachmentSendFlow::DoUpload>(step)) {
            auto reply = api.upload_file("/upload", "file", files);
            // The contents are not needed after the upload. clear() alone would keep the vector's
            // capacity, and shrink_to_fit() asks for that back too. A second DoUpload would
            // therefore send no files.
            files.clear();
            files.shrink_to_fit();
            // The clock is read after the request has returned, so the time the flow gets is the
            // end of the upload, not its start.
            step = flow.on_upload(std::move(reply), hooks.now());
        } else if (auto* check = std::get_if<AttachmentSendFlow::DoScanCheck>(&step)) {
            step = flow.on_scan_check(api.get(check->path), hooks.now());
        } else if (auto* wait = std::get_if<AttachmentSendFlow::DoWait>(&step)) {
            if (hooks.sleep)
                hooks.sleep(wait->delay);
            else
                std::this_thread::sleep_for(wait->delay);
            step = flow.on_wait_done(hooks.now());
        } else if (auto* post = std::get_if<AttachmentSendFlow::DoPost>(&step)) {
            // The only reply passed on without a time.
            step = flow.on_post(api.send_json(HttpMethod::Post, post->path, post->body));
        }
    }
}

// A scan service: each file answers "pending" `pending_rounds` times, then its final state.
struct ScanScript {
    // Held by both route handlers while they use the fields below, and by the test while it reads
    // raw_targets.
    std::mutex mu;
    std::map<std::string, Json> final_scan;
    std::map<std::string, int> asked;
    // Request targets as they arrived, still percent-encoded, in order of arrival; the decoded id
    // would not show how the client escaped it.
    std::vector<std::string> raw_targets;
    // With 1, the first query for a file answers "pending" and the second gives the verdict, so
    // each file costs two queries.
    int pending_rounds = 1;
};

// Loopback server with an upload route that assigns ids and verdicts, and a scan route that
// reveals them. A test may read the script while the server runs, but only under its mutex.
struct Harness : testing::LoopbackApi {
    std::shared_ptr<ScanScript> script = std::make_shared<ScanScript>();

    Harness() {
        // The handlers hold their own shared_ptr copies. Members of Harness are destroyed before
        // the server in its base, so a handler reaching the script through this object could
        // outlive it.
        auto sc = script;
        // Upload answers with every file still being scanned; names decide the final verdict.
        server.add_route("POST", "/api/vendrimoor/upload", [sc](const Request& req) {
            const auto boundary = vdrm_test::multipart_boundary(req.content_type);
            const auto parts = boundary ? vdrm_test::parse_multipart(req.body, *boundary) : std::nullopt;
            if (!parts) return Response::error(400, "malformed multipart body");
            Json files = Json::array();
            std::lock_guard lock(sc->mu);
            int n = 0;
            for (const auto& p : *parts) {
                // Ids count from 1 within one upload, as in "up/1 a.txt". The slash and the blank
                // are there so that the scan path works only if the client encodes the id.
                const std::string id = "up/" + std::to_string(++n) + " " + p.filename;
                files.push_back({{"file", id},
                                 {"name", p.filename},
                                 {"size", p.data.size()},
                                 {"ext", "txt"},
                                 {"scan", {{"s", "pending"}}}});
                // The start of the file name picks the verdict: "warn" gives 3 of 70 detections,
                // "virus" gives an infection with a named threat, and anything else is clean.
                if (p.filename.starts_with("warn"))
                    sc->final_scan[id] = {{"s", "warn"}, {"vt", {{"m", 3}, {"n", 70}}}};
                else if (p.filename.starts_with("virus"))
                    sc->final_scan[id] = {{"s", "infected"}, {"t", "EICAR-Test"}};
                else
                    sc->final_scan[id] = {{"s", "clean"}};
            }
            return Response::json({{"files", files}});
        });
        // The wildcard parameter has to arrive decoded, since it is looked up among the plain ids
        // stored by the upload route.
        server.add_route("GET", "/api/vendrimoor/scan/file/{id*}", [sc](const Request& req) {
            std::lock_guard lock(sc->mu);
            sc->raw_targets.push_back(req.target);
            const std::string& id = req.params.at("id");
            const auto it = sc->final_scan.find(id);
            if (it == sc->final_scan.end()) return Response::error(404, "no such file");
            // Counts first, then compares: with one pending round, query 1 gives 1 <= 1 and stays
            // pending, query 2 gives 2 <= 1 and falls through to the verdict.
            if (++sc->asked[id] <= sc->pending_rounds) return Response::json({{"scan", {{"s", "pending"}}}});
            return Response::json({{"scan", it->second}});
        });
    }
};

TEST(AttachmentSend, ScanRunPostsCleanFilesAndReportsInfected) {
    Harness h;
    std::vector<SendPhase> phases;
    std::vector<std::string> notices;
    std::vector<std::chrono::milliseconds> waits;
    AttachmentSendFlow flow(100, 77);
    const auto outcome = run_attachment_send(
        flow, *h.api, {{"a.txt", "aaa"}, {"warn.txt", "ww"}, {"virus.txt", "X5O!"}},
        {.sleep = [&](auto d) { waits.push_back(d); },
         .on_phase = [&](SendPhase p) { phases.push_back(p); },
         .on_notices = [&](const auto& n) { notices.insert(notices.end(), n.begin(), n.end()); }});

    // One multipart POST with the three files.
    const auto uploads = h.server.requests_to("/api/vendrimoor/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].content_type.starts_with("multipart/form-data"));
    for (const char* name : {"a.txt", "warn.txt", "virus.txt"})
        EXPECT_NE(uploads[0].body.find(std::string("filename=\"") + name + "\""), std::string::npos) << name;

    // The id with its "/" and blank went out percent-encoded; each file was asked until it settled.
    {
        std::lock_guard lock(h.script->mu);
        // Three files at two queries each: one pending answer, then the verdict.
        ASSERT_EQ(h.script->raw_targets.size(), 6u);
        EXPECT_EQ(h.script->raw_targets[0], "/api/vendrimoor/scan/file/up%2F1%20a%2Etxt?wait=10");
    }
    // A pending answer leads straight to the next scan query without a DoWait step, so the sleep
    // hook is not called.
    EXPECT_TRUE(waits.empty());
    // The flow's initial phase is missing because the loop reports only changes from the phase it
    // read before start().
    EXPECT_EQ(phases, (std::vector<SendPhase>{SendPhase::Scanning, SendPhase::Sending}));
    // The clean a.txt raises no notice; the other two come in file order.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0],
              "«warn.txt»: VirusTotal считает файл подозрительным (3/70) — отправлен с предупреждением");
    EXPECT_EQ(notices[1], "«virus.txt»: EICAR-Test — файл удалён и не отправлен");

    const auto posts = h.server.requests_to("/api/vendrimoor/channels/100/messages");
    ASSERT_EQ(posts.size(), 1u);
    const Json body = Json::parse(posts[0].body);
    // Comparing the dumped text checks key order as well, since ordered_json keeps insertion
    // order. The infected file is left out, the suspicious one stays in, and 77 is the reply
    // target given to the constructor.
    EXPECT_EQ(body.dump(),
              R"({"content":"","attachments":[{"name":"a.txt","file":"up/1 a.txt","size":3,"ext":"txt"},)"
              R"({"name":"warn.txt","file":"up/2 warn.txt","size":2,"ext":"txt"}],"reply_to":77})");
    // The outcome is an error text only when something failed.
    EXPECT_FALSE(std::holds_alternative<std::string>(outcome));
}

TEST(AttachmentSend, EveryFileInfectedPostsNothing) {
    Harness h;
    AttachmentSendFlow flow(100, std::nullopt);
    const auto outcome =
        run_attachment_send(flow, *h.api, {{"virus1", "x"}, {"virus2", "y"}}, {.sleep = [](auto) {}});
    // Having nothing left to send is not an error: the outcome is monostate rather than a text.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome));
    EXPECT_TRUE(h.server.requests_to("/api/vendrimoor/channels/").empty());
}

TEST(AttachmentSend, UploadFailureAndCancel) {
    Harness h;
    h.server.inject_fault("POST", "/api/vendrimoor/upload",
                          {.status = 500, .body = R"({"error":"disk full"})"});
    AttachmentSendFlow failed(100, std::nullopt);
    const auto outcome = run_attachment_send(failed, *h.api, {{"a", "x"}}, {.sleep = [](auto) {}});
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_FALSE(std::get<std::string>(outcome).empty());
    h.server.clear_faults();

    // The flag is already set when the flow starts, so the send must end without an error text.
    auto cancel = std::make_shared<bool>(true);
    AttachmentSendFlow cancelled(100, std::nullopt, cancel);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        run_attachment_send(cancelled, *h.api, {{"a", "x"}}, {.sleep = [](auto) {}})));
    // Both flows used this server, so the empty lists show that neither the failed upload nor the
    // cancelled send went on to scanning or posting.
    EXPECT_TRUE(h.server.requests_to("/api/vendrimoor/scan/").empty());
    EXPECT_TRUE(h.server.requests_to("/api/vendrimoor/channels/").empty());
}

// The state machine alone, on a virtual clock.
TEST(AttachmentSendFlow, DeadlineMissingScanAndScanPendingRetries) {
    using Flow = AttachmentSendFlow;
    // A fixed start makes the deadline arithmetic exact and lets the test pass three minutes
    // without waiting.
    const auto t0 = Flow::Clock::time_point{};
    const Json upload = {{"files", {{{"file", "f1"}, {"name", "a"}, {"scan", {{"s", "pending"}}}}}}};

    Flow slow(5, std::nullopt);
    auto step = slow.on_upload(ApiResult(upload), t0);
    ASSERT_TRUE(std::holds_alternative<Flow::DoScanCheck>(step));
    const Json still = {{"scan", {{"s", "pending"}}}};
    step = slow.on_scan_check(ApiResult(still), t0 + Flow::kScanDeadline);  // exactly 180 s: one more pass
    ASSERT_TRUE(std::holds_alternative<Flow::DoScanCheck>(step));
    // One millisecond past the deadline ends the send, so the limit is exclusive: exactly
    // kScanDeadline still allows another query.
    step = slow.on_scan_check(ApiResult(still), t0 + Flow::kScanDeadline + std::chrono::milliseconds(1));
    ASSERT_TRUE(std::holds_alternative<Flow::Done>(step));
    EXPECT_EQ(std::get<std::string>(std::get<Flow::Done>(step).outcome),
              "Проверка на вирусы затянулась — попробуй отправить ещё раз");

    Flow gone(5, std::nullopt);
    gone.on_upload(ApiResult(upload), t0);
    // A 404 for the scan does not block the send: the flow goes on to the post and raises no
    // notice about the file.
    step = gone.on_scan_check(std::unexpected(ApiError::server_error(404, "gone")), t0);
    ASSERT_TRUE(std::holds_alternative<Flow::DoPost>(step));
    EXPECT_TRUE(gone.take_notices().empty());

    Flow retry(5, std::nullopt);
    retry.on_upload(ApiResult(upload), t0);
    // A network error, unlike the 404, says nothing about the file, so the flow waits
    // kScanRetryWait and then asks again.
    step = retry.on_scan_check(std::unexpected(ApiError::network("reset")), t0);
    ASSERT_TRUE(std::holds_alternative<Flow::DoWait>(step));
    EXPECT_EQ(std::get<Flow::DoWait>(step).delay, Flow::kScanRetryWait);
    step = retry.on_wait_done(t0);
    ASSERT_TRUE(std::holds_alternative<Flow::DoScanCheck>(step));
    step = retry.on_scan_check(ApiResult(Json{{"scan", {{"s", "clean"}}}}), t0);
    int waits = 0;
    // Each scan_pending refusal of the post leads to a wait and another post, until the flow gives
    // up. Eight waits lie between nine posts; the ninth refusal returns Done with the server
    // error's own text.
    while (std::holds_alternative<Flow::DoPost>(step)) {
        step = retry.on_post(std::unexpected(ApiError::server_error(409, "later", "scan_pending")));
        if (std::holds_alternative<Flow::DoWait>(step)) {
            ++waits;
            // The phase falls back from Sending to Scanning while the server still reports the
            // scan as unfinished.
            EXPECT_EQ(retry.phase(), SendPhase::Scanning);
            step = retry.on_wait_done(t0);
        }
    }
    EXPECT_EQ(waits, 8);
    EXPECT_EQ(retry.post_attempts(), 9);
    EXPECT_EQ(std::get<std::string>(std::get<Flow::Done>(step).outcome),
              ApiError::server_error(409, "later", "scan_pending").user_text());

    // An upload that ends without any reply, passed as nullopt, finishes the flow at once with its
    // own text.
    Flow cut(5, std::nullopt);
    EXPECT_EQ(std::get<std::string>(std::get<Flow::Done>(cut.on_upload(std::nullopt, t0)).outcome),
              "прервано");
}

// The id stays one segment whatever it holds: dots too, so ".." cannot climb the path.
TEST(ScanCheckPath, EncodesAllButLettersDigitsDashAndUnderscore) {
    // Encoding works byte by byte, so "ф" becomes its two UTF-8 bytes, %D1%84. An id that is not a
    // string, such as 7, leaves the segment empty instead of throwing.
    const std::pair<Json, const char*> cases[] = {
        {{{"file", "up_1-Ab9"}}, "/scan/file/up_1-Ab9?wait=10"},
        {{{"file", ".."}}, "/scan/file/%2E%2E?wait=10"},
        {{{"file", "."}}, "/scan/file/%2E?wait=10"},
        {{{"file", "a/../b"}}, "/scan/file/a%2F%2E%2E%2Fb?wait=10"},
        {{{"file", "x~y?z#"}}, "/scan/file/x%7Ey%3Fz%23?wait=10"},
        {{{"file", "ф"}}, "/scan/file/%D1%84?wait=10"},
        {{{"file", 7}}, "/scan/file/?wait=10"},
    };
    for (const auto& [entry, want] : cases) EXPECT_EQ(scan_check_path(entry), want) << entry.dump();
}

TEST(ScanNotices, MissingFieldsFallBack) {
    // Wrong types and gaps are deliberate: a numeric name falls back to «файл», missing counts
    // give 0 and "?", and a null scan gives no notice, hence three notices for four files.
    const Json files = {{{"name", 5}, {"scan", {{"s", "warn"}}}},
                        {{"name", "b"}, {"scan", {{"s", "warn"}, {"vt", {{"m", 2}}}}}},
                        {{"name", "c"}, {"scan", {{"s", "infected"}}}},
                        {{"name", "d"}, {"scan", nullptr}}};
    const auto n = scan_notices(files);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0], "«файл»: VirusTotal считает файл подозрительным (0/?) — отправлен с предупреждением");
    EXPECT_EQ(n[1], "«b»: VirusTotal считает файл подозрительным (2/?) — отправлен с предупреждением");
    EXPECT_EQ(n[2], "«c»: найден вирус — файл удалён и не отправлен");
    // Missing fields are written as null rather than dropped, so a record keeps its four keys in
    // the same order.
    EXPECT_EQ(message_attachment_records(Json::array({{{"file", "x"}}})).dump(),
              R"([{"name":null,"file":"x","size":null,"ext":null}])");
}

}  // namespace
}  // namespace tamvex
