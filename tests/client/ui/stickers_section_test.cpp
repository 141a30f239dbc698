// The settings section "Стикеры" in the real main window against the local test server: a sticker
// made from a picture picked through the file dialog layer, framed by real drags and wheel turns,
// uploaded through the scan wait and sent from the picker; the pack actions by their buttons; the
// upload's failures; an upload that outlives its section and stale previews.
#include "client/ui/settings_fixture.h"

#include "app/chat/state.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/settings/commands.h"
#include "app/status/state.h"
#include "app/stickers/commands.h"
#include "server/multipart.h"
#include "srv/invites.h"
#include "sticker_image/sticker_image.h"

#include "tfw/input.h"

#include <QBuffer>
#include <QImage>
#include <QThread>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tamvex::testing {
namespace {

constexpr std::int64_t kChannel = 100;

// Fixture for the sticker section: a test starts signed in, with a channel open and loaded, a
// picture on disk and the file dialog replaced by a hook that answers at once. The helpers below
// look the section's state up again on each call, because closing the section or picking another
// picture replaces what they point to.
class StickersSectionTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        open_signed_in();
        open_channel(*view, kChannel);
        // Waits until the start-up work has ended and the channel's history is in, so requests and
        // frames made later in a test come from the test's own steps.
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(kChannel);
            return side_tasks_done() && it != view->chat.histories.end() && it->second.loaded;
        }));
        // 300 x 200: the left half red, the right half blue.
        QImage pic(300, 200, QImage::Format_RGBA8888);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                pic.setPixelColor(x, y, x < 150 ? QColor(255, 0, 0) : QColor(0, 0, 255));
        // PNG keeps the pixels exactly, which the tests rely on when they compare preview pixels
        // with pure red and pure blue.
        picture = (data_dir / "picked.png").string();
        ASSERT_TRUE(pic.save(QString::fromStdString(picture)));
        // Stands in for the system's file dialog. It notes the button label asked for, checks that
        // a single file is wanted and calls back before returning. An empty next_pick answers with
        // no file at all.
        view->chat.pick_files = [this](const OpenFilesRequest& req, FilesPicked done) {
            prompts.push_back(req.accept_label);
            EXPECT_FALSE(req.multiple);
            done(next_pick.empty() ? std::vector<std::string>{} : std::vector<std::string>{next_pick});
        };
        next_pick = picture;
    }
    // The render observer is set outside the fixture's own objects and may capture a test's locals
    // by reference, so it is cleared here before the base fixture is taken down.
    void TearDown() override {
        set_sticker_render_observer({});
        SettingsFixture::TearDown();
    }

    // Null while the section is closed; the last test checks this after a switch to another
    // section.
    StickerManagerState* st() { return sticker_state(*view); }
    // Null without a section as well as without an open editor, so wait conditions can call it at
    // any moment. The pointer leads into the section's state and must not be kept across a step
    // that may close or replace the editor.
    StickerImageEditor* editor() { return st() && st()->editor ? &*st()->editor : nullptr; }
    std::string notice() { return st() && st()->notice ? *st()->notice : ""; }
    // Requests logged so far for this API path, in copies, narrowed to one method. A path ending
    // in a slash, such as "/scan/file/", finds the requests below it. The log runs from the start
    // of the test, so later steps compare counts or look at the last entry.
    std::vector<vdrm_test::LoggedRequest> to(std::string_view path, std::string_view method) {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method) out.push_back(r);
        return out;
    }
    // The settle lets the first frame be built, which makes the section's state and starts the
    // list load; the wait then ends once that load has come back.
    void open_section() {
        open_settings(*view, SettingsSection::Stickers);
        settle();
        ASSERT_TRUE(wait_framed([&] { return st() && !st()->loading; }));
    }
    // The id is compared as well as the loading flag, because a pack opened earlier may still be
    // in the state when the click is made.
    void open_pack(std::int64_t id) {
        click_on_page("stk-pack-" + std::to_string(id));
        ASSERT_TRUE(wait_framed([&] {
            return st() && !st()->loading && st()->open_pack &&
                   json_positive_id(*st()->open_pack, "id") == id;
        }));
    }
    // Picks the picture into an editor of the own pack 1 and waits for its first preview.
    void open_editor() {
        open_section();
        open_pack(1);
        click_on_page("stk-add-image");
        // Both conditions matter: without a preview nothing has been drawn yet, and while
        // rendering is set the preview may belong to older parameters and saving is refused.
        ASSERT_TRUE(wait_framed([&] { return editor() && editor()->preview && !editor()->rendering; }))
            << notice();
    }

    std::string picture;
    std::string next_pick;
    std::vector<std::string> prompts;
};

TEST_F(StickersSectionTest, APictureIsFramedByDragAndWheelUploadedThroughTheScanAndSentFromThePicker) {
    // Makes the upload come back with its scan unfinished, so the save has to go through the poll
    // loop; the three GETs expected below follow from this number.
    server.with_model([](vdrm_test::Model& m) { m.scan_pending_polls = 3; });
    // The picker's pencil opens the section.
    click("xp-stk");
    ASSERT_TRUE(wait_framed([&] { return view->picker.packs_loaded; }));
    click("xp-stk-manager");
    ASSERT_EQ(settings_section(*view), SettingsSection::Stickers);
    ASSERT_TRUE(wait_framed([&] { return st() && !st()->loading; }));
    EXPECT_EQ(text("stk-pack-1"), "Мой · Котики · #1");
    EXPECT_EQ(text("stk-pack-2"), "коллекция · #2");
    open_pack(1);
    click_on_page("stk-add-image");
    ASSERT_TRUE(wait_framed([&] { return editor() && editor()->preview && !editor()->rendering; }))
        << notice();
    EXPECT_EQ(prompts, std::vector<std::string>{"Выбрать изображение"});
    EXPECT_EQ(text("stk-image-save"), "Добавить стикер");
    EXPECT_FALSE(shown("stk-gif")) << "a PNG has no animation to keep";
    EXPECT_EQ(tt::bounds(win(), "stk-crop-stage").size(), QSizeF(280, 280));

    // 70 px right and 35 px down on the 280 px stage: 128 and 64 canvas pixels.
    const QPointF c = tt::bounds(win(), "stk-crop-stage").center();
    tt::drag(win(), c, c + QPointF(70, 35), 5);
    settle();
    // The stage shows the 512 px canvas in 280 px, so a drag is scaled by 512 / 280: 70 becomes
    // 128 and 35 becomes 64.
    EXPECT_FLOAT_EQ(editor()->params.offset_x, 128.f);
    EXPECT_FLOAT_EQ(editor()->params.offset_y, 64.f);
    tt::wheel_notches(win(), "stk-crop-stage", 1);
    settle();
    // One notch up multiplies the zoom by 1.08, starting from 1.
    EXPECT_FLOAT_EQ(editor()->params.zoom, 1.08f);
    EXPECT_NE(drawn("stk-editor").find("108%"), std::string::npos) << drawn("stk-editor");
    // The wheel turn has started another render. The reference to the preview is taken after it
    // ends, so the pixels read are those of the final zoom and offset.
    ASSERT_TRUE(wait_framed([&] { return !editor()->rendering; }));
    // Fit times 1.08 is 1.8432: the picture spans x 107.5 .. 660 and y 135.7 .. 504.
    const QImage& preview = *editor()->preview;
    // The picture's centre lies at 256 + 128 = 384 across, where red meets blue. So x 50 is left
    // of the picture and transparent, 200 falls in the red half, 500 in the blue half, and y 120
    // is above the top edge at 135.7.
    EXPECT_EQ(qAlpha(preview.pixel(50, 256)), 0);
    EXPECT_EQ(QColor::fromRgba(preview.pixel(200, 256)), QColor(255, 0, 0));
    EXPECT_EQ(QColor::fromRgba(preview.pixel(500, 256)), QColor(0, 0, 255));
    EXPECT_EQ(qAlpha(preview.pixel(256, 120)), 0);

    // The spaces around the emoji are there to be trimmed; the request body below carries the bare
    // emoji.
    st()->emoji_input->set_value(" 😺 ");
    click("stk-image-save");
    EXPECT_EQ(text("stk-image-save"), "Загружаю…");
    ASSERT_TRUE(wait_framed([&] { return status() == "Стикер добавлен"; })) << notice();
    EXPECT_FALSE(editor());
    ASSERT_EQ(to("/upload", "POST").size(), 1u);
    EXPECT_EQ(to("/scan/file/", "GET").size(), 3u) << "pending twice, then clean";
    const auto added = to("/stickers/packs/1/stickers", "POST");
    ASSERT_EQ(added.size(), 1u);
    const Json body = Json::parse(added[0].body);
    ASSERT_TRUE(body["file"].is_string());
    // The file id is made up by the server, so it is copied from the body itself and the rest is
    // pinned. Comparing the text also catches a size sent as 512.0, which would be equal as a JSON
    // number.
    EXPECT_EQ(body.dump(), Json({{"file", body["file"]}, {"emoji", "😺"}, {"w", 512}, {"h", 512}}).dump());
    EXPECT_EQ(to("/scan/file/", "GET")[0].target,
              std::string(kApi) + "/scan/file/" + form_encode(body["file"].get<std::string>()) + "?wait=10");
    // What went up is the framed render.
    const auto uploads = server.uploads();
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().filename, "sticker.png");
    QImage sent;
    // The bytes are decoded again and probed at two of the preview's points. The transparent one
    // shows that the alpha channel survived the encoding.
    ASSERT_TRUE(sent.loadFromData(QByteArray::fromStdString(uploads.back().data), "PNG"));
    EXPECT_EQ(QColor::fromRgba(sent.pixel(200, 256)), QColor(255, 0, 0));
    EXPECT_EQ(qAlpha(sent.pixel(50, 256)), 0);

    // The pack stays open and shows the new sticker; the picker has it too.
    ASSERT_TRUE(wait_framed([&] { return !st()->loading && shown("stk-tag-1000"); }));
    EXPECT_EQ(json_positive_id(*st()->open_pack, "id"), 1);
    click("set-close");
    clock.advance(400ms);
    click("xp-stk");
    ASSERT_TRUE(wait_framed([&] { return shown("xp-st-1000"); }));
    click("xp-st-1000");
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    // The sticker goes out as a message of the open channel; its attachment must carry the id 1000
    // that the test server gave the new sticker.
    ASSERT_TRUE(wait([&] { return !to(posts, "POST").empty(); }));
    const Json message = Json::parse(to(posts, "POST").back().body);
    EXPECT_EQ(message["attachments"][0]["sticker"]["id"], 1000);
}

TEST_F(StickersSectionTest, UploadFailuresLeaveTheEditorAsItWasAndTheNextSaveTriesAgain) {
    open_editor();
    // Moves the parameters away from their defaults. Otherwise an editor reset by a failed upload
    // would still compare equal to the saved copy.
    press_sticker_control(*view, StickerControl::Outline);
    ASSERT_TRUE(wait_framed([&] { return !editor()->rendering; }));
    const StickerRenderParams framed = editor()->params;
    const std::string upload = std::string(kApi) + "/upload";
    // The upload's replies, each once, and the message each leaves.
    const std::pair<std::string, std::string> replies[] = {
        {R"({"files": []})", "Сервер не вернул загруженный файл"},
        {R"({"files": {"file": "x"}})", "Сервер не вернул загруженный файл"},
        {R"({"files": [{"file": ""}]})", "Сервер не вернул загруженный файл"},
        {R"({"files": [{"file": ")" + std::string(513, 'a') + R"("}]})", "Сервер не вернул загруженный файл"},
        {R"({"files": [{"file": "a b/c", "scan": {"s": "blocked"}}]})", "Проверка сервера отклонила файл"},
    };
    // The replies cover an empty list, an object where a list belongs, an empty id, an id of 513
    // characters and a blocked scan. A fault lasts for one request, so each click meets the reply
    // of its own round, and the same editor has to survive all five.
    for (const auto& [body, message] : replies) {
        server.inject_fault("POST", upload, vdrm_test::Fault{.status = 200, .body = body, .times = 1});
        click("stk-image-save");
        ASSERT_TRUE(wait_framed([&] { return !st()->busy; }));
        EXPECT_EQ(notice(), message) << body;
        ASSERT_TRUE(editor()) << body;
        EXPECT_EQ(editor()->params, framed);
        EXPECT_EQ(text("stk-image-save"), "Добавить стикер");
    }
    EXPECT_TRUE(to("/scan/file/", "GET").empty()) << "a verdict given at once is not polled";
    EXPECT_TRUE(to("/stickers/packs/1/stickers", "POST").empty());

    // A pending scan is polled with the id form-encoded and turns infected on the third poll.
    int polls = 0;
    // The counter is raised before it is compared: the first and second call see 1 and 2 and
    // answer pending, the third sees 3 and answers infected. The route stays in place for the rest
    // of the test, and later steps steer it through the counter.
    server.add_route("GET", std::string(kApi) + "/scan/file/{id*}", [&polls](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"scan", {{"s", ++polls < 3 ? "pending" : "infected"}}}});
    });
    server.inject_fault(
        "POST", upload,
        vdrm_test::Fault{.status = 200,
                         .body = R"({"files": [{"file": "a b/c", "scan": {"s": "pending"}}]})",
                         .times = 1});
    click("stk-image-save");
    ASSERT_TRUE(wait_framed([&] { return !st()->busy; }));
    EXPECT_EQ(notice(), "Проверка сервера отклонила файл");
    ASSERT_EQ(to("/scan/file/", "GET").size(), 3u);
    // Form encoding turns the space into a plus and the slash into %2F; a bare slash would split
    // the id into two path segments.
    EXPECT_EQ(to("/scan/file/", "GET")[0].target, std::string(kApi) + "/scan/file/a+b%2Fc?wait=10");
    EXPECT_TRUE(to("/stickers/packs/1/stickers", "POST").empty());

    // A scan that stays pending ends after 180 s of the clock; a failed poll is no verdict.
    polls = -1000000;
    // The counter now starts so far below 3 that the route keeps answering pending for the whole
    // wait. The two 500 replies must be passed over and not end the save.
    server.inject_fault("GET", std::string(kApi) + "/scan/file/",
                        vdrm_test::Fault{.status = 500, .times = 2});
    server.inject_fault(
        "POST", upload,
        vdrm_test::Fault{
            .status = 200, .body = R"({"files": [{"file": "slow", "scan": {"s": "pending"}}]})", .times = 1});
    // Read before the click, so the whole wait lies between the two readings of the test's clock.
    // The bounds below let the save give up less than two seconds after the limit.
    const auto started = clock.now();
    click("stk-image-save");
    ASSERT_TRUE(wait_framed([&] { return !st()->busy; }));
    EXPECT_EQ(notice(), "Проверка на вирусы затянулась. Попробуй сохранить позже.");
    EXPECT_GT(clock.now() - started, 180s);
    EXPECT_LT(clock.now() - started, 182s);
    EXPECT_TRUE(editor());

    // The server refusing the add: its text, and the editor stays.
    server.with_model([](vdrm_test::Model& m) { m.scan_pending_polls = 0; });
    // The route added above would still answer pending, so the add request is reached because the
    // upload now comes back with nothing left to wait for.
    server.inject_fault(
        "POST", std::string(kApi) + "/stickers/packs/1/stickers",
        vdrm_test::Fault{.status = 400, .body = R"({"message": "Слишком большой стикер"})", .times = 1});
    click("stk-image-save");
    ASSERT_TRUE(wait_framed([&] { return !st()->busy; }));
    EXPECT_NE(notice().find("Слишком большой стикер"), std::string::npos) << notice();
    ASSERT_TRUE(editor());

    // Four emoji are refused before anything goes out.
    const auto uploads_before = to("/upload", "POST").size();
    st()->emoji_input->set_value("😺😺😺😺");
    click("stk-image-save");
    // Checked right after the click without waiting: the refusal is made on the spot, and the
    // upload count stays as it was.
    EXPECT_EQ(notice(), "Укажи не больше трёх эмодзи");
    EXPECT_FALSE(st()->busy);
    EXPECT_EQ(to("/upload", "POST").size(), uploads_before);
}

TEST_F(StickersSectionTest, ChangesDuringARenderCostOneMoreRenderAndAnUploadOutlivesItsSection) {
    // Atomics, because the observer runs on the render thread while the test reads and sets them
    // from the UI thread.
    std::atomic<int> renders{0};
    std::atomic<bool> on_ui_thread{false};
    std::atomic<bool> go{false};
    QThread* ui = QThread::currentThread();
    // The first render waits on its thread until the test has made its changes.
    set_sticker_render_observer([&] {
        // fetch_add returns the old count, so the first call alone sees 0 and is held. The flag is
        // set by the test on the UI thread, so a first render run there would never get past this
        // loop.
        if (renders.fetch_add(1) == 0)
            while (!go.load()) std::this_thread::sleep_for(1ms);
        if (QThread::currentThread() == ui) on_ui_thread = true;
    });
    open_section();
    open_pack(1);
    click_on_page("stk-add-image");
    // Waits for the render to have begun, not to have ended: the clicks below must fall while it
    // is held.
    ASSERT_TRUE(wait([&] { return editor() && renders.load() >= 1; }));
    // Ten zoom steps while the first render is out: one more render, with the last zoom.
    for (int i = 0; i < 10; ++i) click("stk-zoom-plus");
    EXPECT_EQ(text("stk-image-save"), "Готовлю предпросмотр…");
    click("stk-image-save");
    EXPECT_FALSE(st()->busy) << "no save while a preview is drawn";
    go = true;
    ASSERT_TRUE(wait_framed([&] { return !editor()->rendering; }));
    // The held render is the first. The ten changes made meanwhile are gathered into a second one,
    // which takes the parameters as they stand when the first is done.
    EXPECT_EQ(renders.load(), 2);
    EXPECT_FALSE(on_ui_thread.load());
    EXPECT_NEAR(editor()->params.zoom, 2.f, 1e-5f);
    StickerRenderParams want;
    // The zoom is copied from the editor and not written as 2, because ten float steps leave a
    // rounding error that could shift pixels in an exact comparison.
    want.zoom = editor()->params.zoom;
    // Renders the same source directly, with the zoom as the sole change from the defaults. The
    // format is converted because images of different formats do not compare equal. This call runs
    // on the UI thread, so the checks on the render count and the thread come before it.
    const QImage expected = render_sticker_image(*editor()->source.image, want)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(*editor()->preview, expected);

    // The upload is held at the server; the window closes meanwhile.
    server.inject_fault("POST", std::string(kApi) + "/upload", vdrm_test::Fault{.hold = "up", .times = 1});
    click("stk-image-save");
    EXPECT_TRUE(st()->busy);
    EXPECT_EQ(text("stk-image-save"), "Загружаю…");
    // The save is still waiting for the held reply when its section goes away. The reply is
    // released after the settle, so it surely arrives with no section to write into.
    close_settings(*view);
    settle();
    server.release("up");
    // The upload runs to its end: only what it would write into the closed section is dropped.
    ASSERT_TRUE(wait_framed([&] { return side_tasks_done() && status() == "Стикер добавлен"; })) << status();
    EXPECT_EQ(to("/stickers/packs/1/stickers", "POST").size(), 1u);
    open_section();
    EXPECT_FALSE(st()->busy) << "a new section is not busy";
    EXPECT_FALSE(editor());
}

TEST_F(StickersSectionTest, AGifOpensKeepingItsAnimationAndItsStageTakesNoDragOrWheel) {
    std::string gif = "GIF89a";
    {
        // 2 x 2, one colour.
        const unsigned char bytes[] = {0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x00,
                                       0x00, 0x00, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                       0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x3B};
        // The length is given explicitly because the data holds zero bytes, at which an append of
        // a plain C string would stop.
        gif.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // Set before the editor is opened, since the dialog hook reads it at the click. The stream
    // below is a temporary and closes at the end of its statement, so the file is complete on disk
    // by then.
    next_pick = (data_dir / "anim.gif").string();
    { std::ofstream(next_pick, std::ios::binary) << gif; }
    open_editor();
    EXPECT_TRUE(editor()->params.keep_gif);
    EXPECT_TRUE(shown("stk-gif"));
    EXPECT_FALSE(shown("stk-fit")) << "no framing while the GIF goes as it is";
    // Comparing the revision as well as the values shows that the ignored drag and wheel did not
    // count as a change either.
    const std::uint64_t revision = editor()->revision;
    const QPointF c = tt::bounds(win(), "stk-crop-stage").center();
    tt::drag(win(), c, c + QPointF(50, 0), 4);
    tt::wheel(win(), "stk-crop-stage", 120);
    settle();
    EXPECT_EQ(editor()->revision, revision);
    EXPECT_EQ(editor()->params.zoom, 1.f);
    EXPECT_EQ(editor()->params.offset_x, 0.f);
    click("stk-gif");
    EXPECT_FALSE(editor()->params.keep_gif);
    EXPECT_TRUE(shown("stk-fit"));
    tt::wheel_notches(win(), "stk-crop-stage", -1);
    settle();
    // One notch down divides by 1.08: 1 / 1.08 = 0.9259259.
    EXPECT_NEAR(editor()->params.zoom, 0.9259259f, 1e-6f);
}

// A touchpad scrolls in many small deltas: together they zoom as far as the notch they add up to,
// not a step each; a sideways swipe zooms nothing and goes on to what lies behind.
TEST_F(StickersSectionTest, ATouchpadsSmallDeltasZoomByWhatTheyAddUpToAndASidewaysSwipeNotAtAll) {
    open_editor();
    // 8 x 6 px = 48 px, which is one notch and so a zoom of 1.08. If each delta counted as a whole
    // notch, the zoom would reach 1.08 to the eighth power, about 1.85.
    for (int i = 0; i < 8; ++i) tt::wheel(win(), "stk-crop-stage", 6.f);
    settle();
    EXPECT_NEAR(editor()->params.zoom, 1.08f, 1e-4f) << "eight deltas of 6 px are one notch";
    const std::uint64_t revision = editor()->revision;
    // One swipe each way, so that a zoom in one direction cannot hide; the unchanged revision
    // rules out two steps that cancel each other.
    tt::wheel(win(), "stk-crop-stage", QPointF(-40, 0));
    tt::wheel(win(), "stk-crop-stage", QPointF(40, 0));
    settle();
    EXPECT_NEAR(editor()->params.zoom, 1.08f, 1e-4f);
    EXPECT_EQ(editor()->revision, revision);
    tt::wheel_notches(win(), "stk-crop-stage", -1);
    settle();
    EXPECT_NEAR(editor()->params.zoom, 1.f, 1e-4f);
}

// The section's first frame makes its state and starts the pack list's load: that frame shows the
// load under way, so no second one is built for it; the list still shows once its reply lands.
TEST_F(StickersSectionTest, TheSectionsFirstFrameStartsTheLoadWithoutAskingForAnotherAndTheListStillShows) {
    // Opens the settings window on another section first and lets its work end, so the frames
    // counted below belong to the switch to the stickers.
    open_settings(*view, SettingsSection::Profile);
    ASSERT_TRUE(wait_framed([&] { return side_tasks_done(); }));
    // Holding the list keeps the section loading while frames are counted; the reply itself would
    // ask for another frame.
    server.inject_fault("GET", std::string(kApi) + "/stickers", {.hold = "packs", .times = 1});
    const std::uint64_t before = view->render_requests, built = win().frames_built();
    open_settings(*view, SettingsSection::Stickers);
    // Several rounds, so that a surplus render request or frame has time to show up in the counts.
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_TRUE(st() && st()->loading);
    EXPECT_EQ(view->render_requests - before, 1u);
    EXPECT_EQ(win().frames_built() - built, 1u);
    server.release("packs");
    ASSERT_TRUE(wait_framed([&] { return st() && !st()->loading; }));
    EXPECT_EQ(text("stk-pack-1"), "Мой · Котики · #1");
}

TEST_F(StickersSectionTest, PacksAreCreatedRenamedDeletedAddedAndOpenedByTheirButtons) {
    open_section();
    // One own pack out of 30: pack 1 counts, while pack 2 is in the list as another's pack and
    // does not.
    EXPECT_NE(drawn("stk-page").find("1/30"), std::string::npos);
    // Typed ids that are none.
    for (const char* typed : {"", "0", "-5", "12a", "4 2", "+"}) {
        st()->pack_id_input->set_value(typed);
        click_on_page("stk-open-pack");
        EXPECT_EQ(notice(), "Введи числовой ID набора") << typed;
    }
    // Outer spaces and a leading plus are accepted, unlike the space inside "4 2" or the plus
    // without digits above, so this opens pack 2.
    st()->pack_id_input->set_value(" +2 ");
    click_on_page("stk-open-pack");
    ASSERT_TRUE(wait_framed([&] { return !st()->loading && st()->open_pack; }));
    EXPECT_EQ(json_positive_id(*st()->open_pack, "id"), 2);
    EXPECT_FALSE(shown("stk-rename")) << "another's pack has no own controls";
    EXPECT_EQ(text("stk-install"), "Убрать из моих наборов");
    click_on_page("stk-install");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked() && text("stk-install") == "Добавить набор"; }));
    EXPECT_FALSE(shown("stk-pack-2")) << "off the list, still open";

    st()->new_pack_name_input->set_value("  Новый  ");
    click_on_page("stk-new-pack");
    // Pack 2 is still open when the button is pressed, so an open pack proves nothing; its being
    // an own one shows that the new pack has taken its place.
    ASSERT_TRUE(
        wait_framed([&] { return !st()->locked() && st()->open_pack && pack_is_own(*st()->open_pack); }));
    // The server chooses the id, so it is read from the open pack and used to find the row in the
    // list later.
    const std::int64_t created = json_positive_id(*st()->open_pack, "id");
    EXPECT_EQ(Json::parse(to("/stickers/packs", "POST").back().body), Json({{"name", "Новый"}}));
    settle();
    EXPECT_EQ(st()->rename_input->value(), "Новый") << "a pack opened anew puts its name into the field";
    st()->rename_input->set_value("Другое");
    click_on_page("stk-rename");
    ASSERT_TRUE(wait_framed([&] {
        return !st()->locked() &&
               text("stk-pack-" + std::to_string(created)).find("Другое") != std::string::npos;
    }));
    EXPECT_EQ(st()->rename_input->value(), "Другое");

    click_on_page("stk-delete-pack");
    EXPECT_TRUE(shown("stk-delete-confirm"));
    click_on_page("stk-delete-cancel");
    EXPECT_TRUE(shown("stk-delete-pack"));
    click_on_page("stk-delete-pack");
    click_on_page("stk-delete-confirm");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked() && !st()->open_pack; }));
    EXPECT_FALSE(shown("stk-pack-" + std::to_string(created)));

    // Stickers of the own pack: moved, tagged, removed.
    open_pack(1);
    // The pack holds 101, 102, 103. Moving 101 to the right swaps it with its neighbour, and the
    // request carries the full new order, not the single move.
    click_on_page("stk-right-101");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked(); }));
    EXPECT_EQ(Json::parse(to("/stickers/packs/1/order", "PUT").back().body),
              Json::parse(R"({"ids": [102, 101, 103]})"));
    // Starting to tag a sticker fills the shared emoji field with its present emoji and shows a
    // save button for that sticker alone.
    click_on_page("stk-tag-103");
    EXPECT_EQ(st()->emoji_input->value(), "🔥");
    EXPECT_TRUE(shown("stk-tag-save-103"));
    EXPECT_FALSE(shown("stk-tag-save-101"));
    st()->emoji_input->set_value("😺😺😺😺");
    click_on_page("stk-tag-save-103");
    // A refused tag leaves the sticker in editing, so the corrected emoji can be saved by the same
    // button next.
    EXPECT_EQ(notice(), "Укажи не больше трёх эмодзи");
    st()->emoji_input->set_value(" 😺 ");
    click_on_page("stk-tag-save-103");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked() && !shown("stk-tag-save-103"); }));
    EXPECT_EQ(Json::parse(to("/stickers/103", "PATCH").back().body), Json({{"emoji", "😺"}}));
    click_on_page("stk-rm-102");
    click_on_page("stk-rm-confirm-102");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked() && !shown("stk-tag-102"); }));
    // Three stickers less the removed 102 leave two of 120.
    EXPECT_NE(drawn("stk-page").find("2/120"), std::string::npos);

    // At 30 own packs the create is refused before anything goes out.
    server.with_model([](vdrm_test::Model& m) {
        // These 29 packs, ids 300 to 328, join pack 1 to make 30. The pack created earlier in this
        // test is deleted by now, and pack 2 is another's.
        for (int i = 0; i < 29; ++i)
            m.sticker_packs.push_back(Json{{"id", 300 + i},
                                           {"name", "n"},
                                           {"owner", "100000000000000001"},
                                           {"stickers", Json::array()}});
    });
    // The packs were put straight into the server's model, so the client learns of them through
    // this reload.
    click_on_page("stk-refresh");
    ASSERT_TRUE(wait_framed([&] { return !st()->locked(); }));
    const auto posts = to("/stickers/packs", "POST").size();
    // A valid name, so that the refusal can come from the limit and not from an empty field.
    st()->new_pack_name_input->set_value("ещё");
    click_on_page("stk-new-pack");
    EXPECT_EQ(notice(), "Можно создать не больше 30 наборов");
    EXPECT_EQ(to("/stickers/packs", "POST").size(), posts);
}

TEST_F(StickersSectionTest, ASecondPictureStartsAFreshEditorAndAReloadOfAClosedSectionIsDropped) {
    open_editor();
    // Zoom, outline and emoji are all moved off their starting values, so anything carried over
    // into the next editor would show.
    click("stk-zoom-plus");
    click("stk-outline");
    st()->emoji_input->set_value("😺");
    ASSERT_TRUE(wait_framed([&] { return !editor()->rendering; }));
    // The old editor already has a preview and is idle, so the wait below needs the id to tell the
    // new editor from it.
    const std::uint64_t first = editor()->id;
    add_sticker_from_image(*view);
    ASSERT_TRUE(wait_framed(
        [&] { return editor() && editor()->id != first && editor()->preview && !editor()->rendering; }));
    EXPECT_EQ(editor()->params, StickerRenderParams{});
    EXPECT_EQ(editor()->revision, 1u);
    EXPECT_EQ(st()->emoji_input->value(), "") << "the new sticker's emoji start empty";
    // Cancel closes the editor; the pack's page comes back.
    click("stk-image-cancel");
    EXPECT_FALSE(editor());
    EXPECT_TRUE(shown("stk-add-image"));

    // A reload held at the server; the window closes and opens again meanwhile.
    server.inject_fault("GET", std::string(kApi) + "/stickers", vdrm_test::Fault{.hold = "list", .times = 1});
    click_on_page("stk-refresh");
    EXPECT_EQ(text("stk-refresh"), "Обновляется…");
    // Read before the window closes, because the state goes away with it. The reopened section
    // must have another number, which sets it apart from the one that asked for the held list.
    const std::uint64_t old_generation = st()->generation;
    close_settings(*view);
    settle();
    open_settings(*view, SettingsSection::Stickers);
    settle();
    ASSERT_TRUE(st());
    EXPECT_NE(st()->generation, old_generation);
    EXPECT_FALSE(st()->open_pack) << "a new section starts with no pack open";
    // The old section's reply lands while the new one is open. It must neither open a pack there
    // nor leave the refresh button showing a load.
    server.release("list");
    ASSERT_TRUE(wait_framed([&] { return !st()->loading && side_tasks_done(); }));
    EXPECT_FALSE(st()->open_pack);
    EXPECT_EQ(text("stk-refresh"), "Обновить");
    // Another section ends the state; the notice is drawn in its card.
    st()->pack_id_input->set_value("abc");
    // An id that is no number, used here as a quick way to get a notice without a request.
    click_on_page("stk-open-pack");
    EXPECT_NE(drawn("stk-notice").find("Введи числовой ID набора"), std::string::npos);
    open_settings(*view, SettingsSection::Profile);
    settle();
    EXPECT_FALSE(st());
}

}  // namespace
}  // namespace tamvex::testing
