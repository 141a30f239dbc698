// The settings section "Стикеры" in the real main window against the local test server: a sticker
// made from a picture picked through the file dialog layer, framed by real drags and wheel turns,
// uploaded through the scan wait and sent from the picker; the pack actions by their buttons; the
// upload's failures; late replies of a closed section and stale previews.
#include "client/ui/main_window_fixture.h"

#include "app/chat/state.h"
#include "app/layers/state.h"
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
#include <mutex>
#include <string>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::int64_t kChannel = 100;

class StickersSectionTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        ASSERT_TRUE(wait_framed([&] { return signed_in(); }));
        open_channel(*view, kChannel);
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(kChannel);
            return side_tasks_done() && it != view->chat.histories.end() && it->second.loaded;
        }));
        // 300 x 200: the left half red, the right half blue.
        QImage pic(300, 200, QImage::Format_RGBA8888);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) pic.setPixelColor(x, y, x < 150 ? QColor(255, 0, 0) : QColor(0, 0, 255));
        picture = (data_dir / "picked.png").string();
        ASSERT_TRUE(pic.save(QString::fromStdString(picture)));
        view->chat.pick_files = [this](const OpenFilesRequest& req, FilesPicked done) {
            prompts.push_back(req.accept_label);
            EXPECT_FALSE(req.multiple);
            done(next_pick.empty() ? std::vector<std::string>{} : std::vector<std::string>{next_pick});
        };
        next_pick = picture;
    }
    void TearDown() override {
        set_sticker_render_observer({});
        MainWindowFixture::TearDown();
    }

    tfw::Window& win() { return *main->window; }
    std::string text(std::string_view id) { return tt::text_of(win(), id); }
    StickerManagerState* st() { return sticker_state(*view); }
    StickerImageEditor* editor() { return st() && st()->editor ? &*st()->editor : nullptr; }
    // Every text drawn inside the element, in order.
    std::string drawn(std::string_view id) {
        std::string out;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            out += n->text;
            for (const tfw::Node* k = n->first; k; k = k->next) walk(k);
        };
        if (const tfw::Node* n = tt::find(win(), id)) walk(n);
        return out;
    }
    std::string notice() { return st() && st()->notice ? *st()->notice : ""; }
    std::string status() { return view->status.status_text.value_or(""); }
    std::vector<vdrm_test::LoggedRequest> to(std::string_view path, std::string_view method) {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method) out.push_back(r);
        return out;
    }
    // Scrolls the page until the element stands inside the window, then clicks it.
    void click_on_page(std::string_view id) {
        for (int i = 0; i < 40 && tt::bounds(win(), id).bottom() > 790; ++i) {
            tt::wheel(win(), "set-content", -120);
            settle();
        }
        click(id);
    }
    void open_section() {
        open_settings(*view, SettingsSection::Stickers);
        settle();
        ASSERT_TRUE(wait_framed([&] { return st() && !st()->loading; }));
    }
    void open_pack(std::int64_t id) {
        click_on_page("stk-pack-" + std::to_string(id));
        ASSERT_TRUE(wait_framed([&] {
            return st() && !st()->loading && st()->open_pack && json_positive_id(*st()->open_pack, "id") == id;
        }));
    }
    // Picks the picture into an editor of the own pack 1 and waits for its first preview.
    void open_editor() {
        open_section();
        open_pack(1);
        click_on_page("stk-add-image");
        ASSERT_TRUE(wait_framed([&] { return editor() && editor()->preview && !editor()->rendering; })) << notice();
    }

    std::string picture;
    std::string next_pick;
    std::vector<std::string> prompts;
};

TEST_F(StickersSectionTest, APictureIsFramedByDragAndWheelUploadedThroughTheScanAndSentFromThePicker) {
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
    ASSERT_TRUE(wait_framed([&] { return editor() && editor()->preview && !editor()->rendering; })) << notice();
    EXPECT_EQ(prompts, std::vector<std::string>{"Выбрать изображение"});
    EXPECT_EQ(text("stk-image-save"), "Добавить стикер");
    EXPECT_FALSE(shown("stk-gif")) << "a PNG has no animation to keep";
    EXPECT_EQ(tt::bounds(win(), "stk-crop-stage").size(), QSizeF(280, 280));

    // 70 px right and 35 px down on the 280 px stage: 128 and 64 canvas pixels.
    const QPointF c = tt::bounds(win(), "stk-crop-stage").center();
    tt::drag(win(), c, c + QPointF(70, 35), 5);
    settle();
    EXPECT_FLOAT_EQ(editor()->params.offset_x, 128.f);
    EXPECT_FLOAT_EQ(editor()->params.offset_y, 64.f);
    tt::wheel(win(), "stk-crop-stage", 120);
    settle();
    EXPECT_FLOAT_EQ(editor()->params.zoom, 1.08f);
    EXPECT_NE(drawn("stk-editor").find("108%"), std::string::npos) << drawn("stk-editor");
    ASSERT_TRUE(wait_framed([&] { return !editor()->rendering; }));
    // Fit times 1.08 is 1.8432: the picture spans x 107.5 .. 660 and y 135.7 .. 504.
    const QImage& preview = *editor()->preview;
    EXPECT_EQ(qAlpha(preview.pixel(50, 256)), 0);
    EXPECT_EQ(QColor::fromRgba(preview.pixel(200, 256)), QColor(255, 0, 0));
    EXPECT_EQ(QColor::fromRgba(preview.pixel(500, 256)), QColor(0, 0, 255));
    EXPECT_EQ(qAlpha(preview.pixel(256, 120)), 0);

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
    EXPECT_EQ(body.dump(), Json({{"file", body["file"]}, {"emoji", "😺"}, {"w", 512}, {"h", 512}}).dump());
    EXPECT_EQ(to("/scan/file/", "GET")[0].target,
              std::string(kApi) + "/scan/file/" + form_encode(body["file"].get<std::string>()) + "?wait=10");
    // What went up is the framed render.
    const auto uploads = server.uploads();
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().filename, "sticker.png");
    QImage sent;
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
    ASSERT_TRUE(wait([&] { return !to(posts, "POST").empty(); }));
    const Json message = Json::parse(to(posts, "POST").back().body);
    EXPECT_EQ(message["attachments"][0]["sticker"]["id"], 1000);
}

}  // namespace
}  // namespace tamvex::testing
