/*
 * Checks how changed preferences are gathered, merged into the server's document and stored, using
 * a test server that records its requests. A test changes a local document, queues the changed
 * path with a delay, moves the clock, then compares the requests sent and the document the server
 * ended up with. A save is two steps, a GET of the server's copy and a PUT of that copy with the
 * waiting paths written into it. The tests interrupt, fail or hold either step and watch the paths
 * move between pending and in flight. Time is virtual except in the last test, which runs on Qt's
 * scheduler and the real clock.
 */
#include "prefs/save_queue.h"

#include "server/test_server.h"
#include "tasks/loopless_run.h"
#include "tasks/qt_scheduler.h"
#include "tasks/virtual_scheduler.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <memory>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

const std::string kPrefsPath = "/api/vendrimoor/prefs";

// The result tells whether the list changed, so a path already covered by itself or by a parent
// gives false.
TEST(PendingPrefPaths, DuplicatesAndParentsFold) {
    std::vector<PrefPath> list;
    EXPECT_TRUE(add_pending_pref_path(list, {"theme"}));
    EXPECT_FALSE(add_pending_pref_path(list, {"theme"}));
    EXPECT_TRUE(add_pending_pref_path(list, {"cats", "5"}));
    EXPECT_TRUE(add_pending_pref_path(list, {"cats", "6"}));
    EXPECT_TRUE(add_pending_pref_path(list, {"cats"}));  // covers both children
    EXPECT_FALSE(add_pending_pref_path(list, {"cats", "7"}));
    EXPECT_TRUE(add_pending_pref_path(list, {"themes"}));  // a longer name is not a child
    // An empty path adds nothing and is reported as no change.
    EXPECT_FALSE(add_pending_pref_path(list, {}));
    // Five additions returned true but three entries remain, because adding cats removed cats/5
    // and cats/6. New paths go to the end, and the comparison depends on that order.
    EXPECT_EQ(list, (std::vector<PrefPath>{{"theme"}, {"cats"}, {"themes"}}));
}

TEST(PrefStoreDocument, BaseChoice) {
    const Json local = Json::parse(R"({"theme":"light","anim":false})");
    // The second path has no value in the local document, which shows what is written for a listed
    // member that is missing locally.
    const std::vector<PrefPath> paths = {{"theme"}, {"gone"}};
    const std::optional<ApiResult> server = ApiResult(Json::parse(R"({"prefs":{"other":1,"theme":"dark"}})"));
    // Only the listed paths are copied from the local document: theme becomes light, gone becomes
    // null, and anim stays out because no path names it. Comparing the dumped text also fixes the
    // member order, with the server's members first and new ones after them.
    EXPECT_EQ(build_pref_store_document(server, local, paths)->dump(),
              R"({"other":1,"theme":"light","gone":null})");
    // The server holds no document: the local one is all there is.
    for (const char* none : {R"({"prefs":null})", R"({"prefs":"x"})", R"({})"})
        EXPECT_EQ(build_pref_store_document(ApiResult(Json::parse(none)), local, paths)->dump(),
                  R"({"theme":"light","anim":false,"gone":null})")
            << none;
    // A fetch that failed stores nothing: the whole local copy would overwrite other devices' changes.
    for (const std::optional<ApiResult>& failed :
         {std::optional<ApiResult>{}, std::optional<ApiResult>(std::unexpected(ApiError::network("x"))),
          std::optional<ApiResult>(std::unexpected(ApiError::session_expired())),
          std::optional<ApiResult>(Json::parse("[1]"))})
        EXPECT_FALSE(build_pref_store_document(failed, local, paths));
}

// The queues are locals of the test bodies, so they are destroyed before TearDown stops the server
// and before the members they use go away.
class PrefSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
        // running server.
        ASSERT_TRUE(server.start());
        api = std::make_unique<ApiClient>(server.base_url());
        api->set_token(server.add_account("100000000000000001", "demo"));
        // The document travels wrapped both ways: {"prefs": document}.
        server.add_route("GET", kPrefsPath, [this](const vdrm_test::Request&) {
            Json prefs;
            // The document is copied out inside the callback and the reply is built from that copy
            // afterwards.
            server.with_model([&](vdrm_test::Model& m) { prefs = m.accounts["100000000000000001"].prefs; });
            return vdrm_test::Response::json({{"prefs", prefs}});
        });
        server.add_route("PUT", kPrefsPath, [this](const vdrm_test::Request& req) {
            // Parsing with exceptions turned off gives a discarded value for malformed text. That
            // is not an object, so such a body gets the same 400 as a wrong shape.
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("prefs") || !body["prefs"].is_object())
                return vdrm_test::Response::error(400, "prefs must be an object");
            // The body replaces the whole stored document without merging. Members the client
            // leaves out are lost, which is what makes the survival of fromPhone a real check on
            // the client.
            server.with_model(
                [&](vdrm_test::Model& m) { m.accounts["100000000000000001"].prefs = body["prefs"]; });
            return vdrm_test::Response::json({{"ok", true}});
        });
        // The local document starts empty, so this member can reach a later store only through the
        // fetched copy.
        server.with_model([](vdrm_test::Model& m) {
            m.accounts["100000000000000001"].prefs = Json::parse(R"({"fromPhone":true})");
        });
    }
    void TearDown() override { server.stop(); }

    // GET and PUT share one path, so the method is what separates fetches from stores. Each
    // comparison adds 0 or 1.
    size_t count(const char* method) const {
        size_t n = 0;
        for (const auto& r : server.requests_to(kPrefsPath)) n += r.method == method;
        return n;
    }
    Json stored() {
        Json prefs;
        server.with_model([&](vdrm_test::Model& m) { prefs = m.accounts["100000000000000001"].prefs; });
        return prefs;
    }
    // The number is the queue's total since it was made, not an increase from the moment of the
    // call.
    bool run_until_stored(PrefSaveQueue& q, std::uint64_t n) {
        return clock.run_until([&] { return q.stored_count() >= n; });
    }

    // Declared before the scoped scheduler, which takes a reference to it: members are built in
    // this order and destroyed in reverse.
    VirtualScheduler clock;
    ScopedUiScheduler use_clock{clock};
    vdrm_test::TestServer server;
    std::unique_ptr<ApiClient> api;
    // The queue works on this very object and not on a copy. Tests change it after the queue is
    // built, and members fetched from the server appear in it.
    Json doc = Json::object();
};

TEST_F(PrefSaveTest, BurstOfChangesIsOneFetchAndOneStore) {
    PrefSaveQueue q(doc);
    for (int i = 0; i < 10; ++i) {
        set_pref_value(doc, {"animSpeed"}, 1.0 + i / 10.0);
        q.queue({"animSpeed"}, 600ms, *api);
        // The changes fall at 0, 100 and so on up to 900 ms, and each one restarts the 600 ms of
        // quiet. The loop leaves the clock at 1000 ms.
        clock.advance(100ms);
    }
    clock.advance(499ms);  // 599 ms after the last change
    EXPECT_TRUE(server.requests_to(kPrefsPath).empty());
    // The clock reaches 1500 ms, exactly 600 ms after the last change at 900 ms.
    clock.advance(1ms);
    ASSERT_TRUE(run_until_stored(q, 1));
    EXPECT_EQ(count("GET"), 1u);
    EXPECT_EQ(count("PUT"), 1u);
    // The last pass has i = 9, so the value is 1.0 + 0.9. The nine earlier values are never sent.
    EXPECT_DOUBLE_EQ(stored()["animSpeed"].get<double>(), 1.9);
    // The member only the server had survives on both sides.
    EXPECT_EQ(stored()["fromPhone"], true);
    EXPECT_EQ(doc["fromPhone"], true);
    EXPECT_TRUE(q.accepts_server_copy());
}

TEST_F(PrefSaveTest, ShorterLaterDelayDecidesAndCarriesBoth) {
    PrefSaveQueue q(doc);
    record_emoji_use(doc, {"🔥"});
    q.queue({"expr", "recent"}, 4000ms, *api);
    // The first change is due at 4000 ms. The second, made at 1000 ms with a 600 ms delay, is due
    // at 1600 ms, and the save at that time takes both paths along.
    clock.advance(1000ms);
    set_pref_value(doc, {"theme"}, "light");
    q.queue({"theme"}, 600ms, *api);
    clock.advance(599ms);
    EXPECT_EQ(count("GET"), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(run_until_stored(q, 1));
    EXPECT_EQ(count("PUT"), 1u);
    EXPECT_EQ(stored()["theme"], "light");
    EXPECT_TRUE(stored()["expr"]["recent"].is_array());
}

TEST_F(PrefSaveTest, FailedStoreIsRetriedOnItsOwn) {
    // The fault applies once, so the first store fails and the retry gets the normal route.
    server.inject_fault("PUT", kPrefsPath, {.status = 500, .times = 1});
    PrefSaveQueue q(doc, {.retry_first = 2000ms});
    set_pref_value(doc, {"theme"}, "light");
    q.queue({"theme"}, 600ms, *api);
    ASSERT_TRUE(clock.run_until([&] { return q.failed_count() == 1; }));
    // A failed store puts its paths back in the waiting list, and while they wait the queue must
    // refuse a server copy that lacks the change.
    EXPECT_EQ(q.pending(), (std::vector<PrefPath>{{"theme"}}));
    EXPECT_FALSE(q.accepts_server_copy());
    ASSERT_TRUE(run_until_stored(q, 1));  // no further change needed
    EXPECT_EQ(count("PUT"), 2u);
    EXPECT_EQ(stored()["theme"], "light");
    EXPECT_TRUE(q.pending().empty());
}

TEST_F(PrefSaveTest, SteadyStreamOfChangesStillSaves) {
    // Without the cap the 600 ms of quiet would never come during the drag, as a new change
    // arrives every 300 ms.
    PrefSaveQueue q(doc, {.max_wait = 5000ms});
    // A slider dragged for 10 s, one change every 300 ms, each asking for 600 ms of quiet.
    std::optional<std::chrono::milliseconds> first_store;
    for (int i = 0; i < 34; ++i) {
        set_pref_value(doc, {"animSpeed"}, i);
        q.queue({"animSpeed"}, 600ms, *api);
        clock.advance(300ms);
        // A change made during a fetch cancels it, so the drag pauses here until a started save is
        // done. Otherwise the next pass could keep pushing the store back.
        if (!q.in_flight().empty()) {
            ASSERT_TRUE(clock.run_until([&] { return q.in_flight().empty(); }));
        }
        if (!first_store && q.stored_count() > 0) first_store = clock.elapsed();
    }
    ASSERT_TRUE(first_store);
    // The first change is at 0 ms and the cap is 5000 ms. Progress is looked at only after each
    // 300 ms step, which gives the upper bound of 5300 ms.
    EXPECT_LE(*first_store, 5300ms);
    // The first store carried an older value, so the queue has to drain before the final 33 can be
    // expected.
    ASSERT_TRUE(clock.run_until([&] { return q.pending().empty() && q.in_flight().empty(); }));
    EXPECT_EQ(stored()["animSpeed"], 33);
}

TEST_F(PrefSaveTest, ChangeDuringFetchCancelsAndTheNextSaveCarriesAll) {
    // The slow answer keeps the fetch open long enough for the second change to arrive before any
    // store is sent.
    server.inject_fault("GET", kPrefsPath, {.delay = 300ms, .times = 1});
    PrefSaveQueue q(doc);
    set_pref_value(doc, {"theme"}, "light");
    q.queue({"theme"}, 600ms, *api);
    clock.advance(600ms);
    ASSERT_EQ(q.in_flight(), (std::vector<PrefPath>{{"theme"}}));
    EXPECT_FALSE(q.accepts_server_copy());  // a state reply now must not drop the change
    set_pref_value(doc, {"anim"}, false);
    q.queue({"anim"}, 600ms, *api);
    EXPECT_TRUE(q.in_flight().empty());
    // The path of the cancelled save returns to the list behind the new one, so neither change is
    // lost.
    EXPECT_EQ(q.pending(), (std::vector<PrefPath>{{"anim"}, {"theme"}}));
    ASSERT_TRUE(run_until_stored(q, 1));
    EXPECT_EQ(stored()["theme"], "light");
    EXPECT_EQ(stored()["anim"], false);
    // The cancelled save had only fetched, so the single store belongs to the save that carries
    // both changes.
    EXPECT_EQ(count("PUT"), 1u);
}

TEST_F(PrefSaveTest, NullServerCopyStoresTheWholeLocalDocument) {
    // This handler takes the place of the fixture's GET route, so fromPhone is never offered to
    // the client.
    server.add_route("GET", kPrefsPath, [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"prefs", nullptr}});
    });
    PrefSaveQueue q(doc);
    doc = Json::parse(R"({"accent":"#112233","sfx":{"on":false}})");
    // Only accent is queued, yet sfx is stored as well: with no server document to merge into, the
    // whole local one is sent.
    q.queue({"accent"}, 600ms, *api);
    ASSERT_TRUE(run_until_stored(q, 1));
    EXPECT_EQ(stored().dump(), R"({"accent":"#112233","sfx":{"on":false}})");
}

// A fetch that fails (an expired session too) sends no store: the paths wait, and the next try
// copies them into the server's copy, so what another device stored survives.
TEST_F(PrefSaveTest, FailedFetchStoresNothingAndTheRetryKeepsTheServerCopy) {
    for (unsigned status : {500u, 401u}) {
        SCOPED_TRACE(status);
        server.clear_requests();
        // The previous pass left its theme on the server, so the document is reset before each
        // status.
        server.with_model([](vdrm_test::Model& m) {
            m.accounts["100000000000000001"].prefs = Json::parse(R"({"fromPhone":true})");
        });
        server.inject_fault("GET", kPrefsPath, {.status = status, .times = 1});
        // This member is never queued. It would show up in the stored document if the client fell
        // back to sending its whole local copy.
        Json local = Json::parse(R"({"stale":1})");
        PrefSaveQueue q(local, {.retry_first = 2000ms});
        set_pref_value(local, {"theme"}, "light");
        q.queue({"theme"}, 600ms, *api);
        ASSERT_TRUE(clock.run_until([&] { return q.failed_count() == 1; }));
        EXPECT_EQ(count("PUT"), 0u);
        EXPECT_EQ(q.pending(), (std::vector<PrefPath>{{"theme"}}));
        ASSERT_TRUE(run_until_stored(q, 1));
        EXPECT_EQ(stored().dump(), R"({"fromPhone":true,"theme":"light"})");
    }
}

// A change while a store is on its way: that store is let finish and the next save follows it, so
// the older document never lands after the newer one.
TEST_F(PrefSaveTest, ChangeDuringStoreFollowsItInOrder) {
    server.inject_fault("PUT", kPrefsPath, {.hold = "put", .times = 1});
    PrefSaveQueue q(doc);
    set_pref_value(doc, {"theme"}, "light");
    q.queue({"theme"}, 600ms, *api);
    clock.advance(600ms);
    ASSERT_TRUE(server.wait_for_requests(kPrefsPath, 1, 10s));
    // The fetch's answer sends the store, which the server holds: nothing more comes back meanwhile.
    clock.run_until([&] { return count("PUT") == 1; }, 300ms);
    ASSERT_TRUE(server.wait_for_requests(kPrefsPath, 2, 10s));
    ASSERT_EQ(count("PUT"), 1u);
    set_pref_value(doc, {"anim"}, false);
    q.queue({"anim"}, 600ms, *api);
    // The second save's delay has now passed, so only the held store can be keeping it back.
    clock.advance(600ms);
    EXPECT_EQ(count("PUT"), 1u) << "the next store waits for the one on its way";
    server.release("put");
    ASSERT_TRUE(clock.run_until([&] { return q.stored_count() == 2 && q.pending().empty(); }));
    EXPECT_EQ(count("PUT"), 2u);
    EXPECT_EQ(stored()["theme"], "light");
    EXPECT_EQ(stored()["anim"], false);
    EXPECT_EQ(stored()["fromPhone"], true);
}

// The program ends while changes wait: save_now sends them at once, whatever the save was waiting
// for (its delay, a retry after a failure, a store under way), long before the wait would be over.
TEST_F(PrefSaveTest, SaveNowStoresWhatWaitsWithoutItsWait) {
    enum class Waits { Delay, Retry, StoreUnderWay };
    for (Waits waits : {Waits::Delay, Waits::Retry, Waits::StoreUnderWay}) {
        SCOPED_TRACE(int(waits));
        server.clear_faults();
        server.clear_requests();
        Json local = Json::object();
        // A retry after 60 s lies far beyond the 4000 ms limit checked below, so a save_now that
        // left the retry timer running would fail the test.
        PrefSaveQueue q(local, {.retry_first = 60000ms});
        const auto began = clock.elapsed();
        if (waits == Waits::Retry) server.inject_fault("PUT", kPrefsPath, {.status = 500, .times = 1});
        if (waits == Waits::StoreUnderWay)
            server.inject_fault("PUT", kPrefsPath, {.hold = "put", .times = 1});
        set_pref_value(local, {"theme"}, "light");
        // The retry and store cases start their first save without delay, because the wait under
        // test comes later in them.
        q.queue({"theme"}, waits == Waits::Delay ? 4000ms : 0ms, *api);
        if (waits == Waits::Retry) { ASSERT_TRUE(clock.run_until([&] { return q.failed_count() == 1; })); }
        if (waits == Waits::StoreUnderWay) {
            // The fetch's answer sends the store, which the server holds.
            clock.run_until([&] { return count("PUT") == 1; }, 300ms);
            ASSERT_TRUE(server.wait_for_requests(kPrefsPath, 2, 10s));
            set_pref_value(local, {"anim"}, false);
            q.queue({"anim"}, 4000ms, *api);
        }
        q.save_now();
        // The store is released only after save_now, so the call has to be remembered until that
        // store finishes and then skip the 4000 ms asked for anim.
        if (waits == Waits::StoreUnderWay) server.release("put");
        ASSERT_TRUE(clock.run_until([&] { return q.accepts_server_copy(); }));
        EXPECT_LT(clock.elapsed() - began, 4000ms) << "it waited out its delay or retry";
        EXPECT_EQ(stored()["theme"], "light");
        if (waits == Waits::StoreUnderWay) { EXPECT_EQ(stored()["anim"], false); }
    }
}

}  // namespace
}  // namespace tamvex

namespace tamvex {
namespace {

// The display went away under the program: Qt's loop cannot turn any more, and a setting changed a
// moment before is still stored, whether its save waited out its delay or followed a store under way
// on the Qt scheduler.
TEST_F(PrefSaveTest, WaitingSavesAreStoredWithoutTheEventLoop) {
    // Qt keeps references to argc and argv for as long as the application object lives. The object
    // is not deleted, so these have to be static.
    static int argc = 1;
    static char name[] = "prefs_save_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    enum class Waits { Delay, StoreUnderWay };
    for (Waits waits : {Waits::Delay, Waits::StoreUnderWay}) {
        SCOPED_TRACE(int(waits));
        server.clear_faults();
        server.clear_requests();
        // Takes over from the virtual clock for this pass. It must outlive the queue, which is why
        // the queue sits in an inner block.
        QtScheduler qt;
        set_ui_scheduler(&qt);
        Json local = Json::object();
        {
            PrefSaveQueue q(local);
            set_pref_value(local, {"theme"}, "light");
            if (waits == Waits::StoreUnderWay) {
                server.inject_fault("PUT", kPrefsPath, {.hold = "put", .times = 1});
                // With no delay the save starts at once, and events are processed by hand until
                // the server has received the store.
                q.queue({"theme"}, 0ms, *api);
                while (count("PUT") == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                set_pref_value(local, {"anim"}, false);
                q.queue({"anim"}, 4000ms, *api);
                server.release("put");
            } else {
                q.queue({"theme"}, 4000ms, *api);
            }
            const auto began = std::chrono::steady_clock::now();
            // From here no Qt events are processed. The 3 s deadline is shorter than the 4000 ms
            // delay, so success means the delay was skipped.
            EXPECT_TRUE(run_tasks_without_loop([&] { q.save_now(); }, [&] { return q.accepts_server_copy(); },
                                               began + 3s));
            EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
        }
        // The fixture's clock is put back before the local Qt scheduler is destroyed at the end of
        // the pass.
        set_ui_scheduler(&clock);
        EXPECT_EQ(stored()["theme"], "light");
        if (waits == Waits::StoreUnderWay) { EXPECT_EQ(stored()["anim"], false); }
        EXPECT_EQ(stored()["fromPhone"], true);
    }
}

}  // namespace
}  // namespace tamvex
