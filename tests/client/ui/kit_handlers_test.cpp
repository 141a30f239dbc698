// Right-press menus, the crop stage's wheel zoom and files dropped on the chat pane.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "kit_seed.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "theme/palette.h"
#include "ui/kit/handlers.h"
#include "view_fixture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tamvex::testing {
namespace {

using namespace tfw;
namespace tt = tfw::testing;

// Feeds right presses, wheel turns and file drops to small views and checks which handler answered
// and what it changed. The zoom arithmetic is tried alone from a table, then through a stage
// element whose unused wheel turns must reach the parent. Menu and friend-row handlers get
// recording callbacks in place of real menus. The drop tests share a fixture that seeds one
// server, a writable and a read-only channel and files on disk; they send Qt drag events and
// follow the send counter and the status text. Sends and refusals arrive later, so these tests run
// the clock until the expected state shows.
TEST(StickerZoomStep, Table) {
    struct Case {
        const char* why;
        ui::StickerCropState state;
        float delta;
        ui::WheelUse use;
        float zoom;
    };
    // A source is loaded, no GIF is kept whole, nothing is being saved, and the zoom is 1. The
    // rows for the other states change one flag at a time.
    const ui::StickerCropState on{true, false, false, 1.f};
    // One step multiplies or divides by 1.08, and the result stays within 0.2 and 4. So 3.9 × 1.08
    // = 4.212 becomes 4.0, and 0.21 / 1.08 = 0.194 becomes 0.2. Those two rows use a delta of 1
    // and -1, which shows that the sign picks the direction and the size of the delta does not
    // scale the step. Where nothing zooms, the zoom comes back unchanged.
    const Case cases[] = {
        {"up zooms in", on, 120, ui::WheelUse::Zoom, 1.08f},
        {"down zooms out", on, -120, ui::WheelUse::Zoom, 1.f / 1.08f},
        {"clamped at the top", {true, false, false, 3.9f}, 1, ui::WheelUse::Zoom, 4.0f},
        {"clamped at the bottom", {true, false, false, 0.21f}, -1, ui::WheelUse::Zoom, 0.2f},
        {"a zero vertical delta zooms nothing", on, 0, ui::WheelUse::PassOn, 1.f},
        {"no source: the wheel goes on", {false, false, false, 1.f}, 120, ui::WheelUse::PassOn, 1.f},
        {"a GIF sent whole has nothing to zoom", {true, true, false, 1.f}, 120, ui::WheelUse::PassOn, 1.f},
        {"while saving only stopped", {true, false, true, 1.f}, 120, ui::WheelUse::Stop, 1.f},
    };
    for (const Case& c : cases) {
        const ui::ZoomStep step = ui::sticker_zoom_step(c.state, c.delta);
        EXPECT_EQ(step.use, c.use) << c.why;
        EXPECT_FLOAT_EQ(step.zoom, c.zoom) << c.why;
    }
}

class KitHandlersTest : public ViewFixture {
  protected:
    // What one menu request carried. The number of rows stands for the items, as the tests give
    // each menu a different count.
    struct Opened {
        std::string key;
        std::int64_t id;
        std::size_t rows;
        MenuAnchor at;
    };
    // Stands in for the code that opens a menu: it notes the request in opened_menus and opens
    // nothing. The key is copied because a string_view does not own its text.
    ui::OpenContextMenu recorder() {
        return [this](std::string_view key, std::int64_t id, std::vector<CtxMenuItem> items, MenuAnchor at) {
            opened_menus.push_back({std::string(key), id, items.size(), at});
        };
    }
    // Returns a maker, not a list, so the rows are built when a handler asks for them. With n of 0
    // the list is empty.
    static ui::MenuItems rows(std::size_t n) {
        return [n] {
            std::vector<CtxMenuItem> out;
            for (std::size_t i = 0; i < n; ++i) out.push_back(CtxMenuItem::row("", "x", [] {}));
            return out;
        };
    }
    std::vector<Opened> opened_menus;
};

TEST_F(KitHandlersTest, RightPressOnARowOpensOnlyThatRowsMenu) {
    // The list's handler surrounds those of the header and the row. Row counts of 2, 3 and 1 tell
    // which of the three answered.
    show([this](AppView&, Window&) {
        Element header = div("cat").h(24);
        ui::category_menu_press(header, 10, rows(2), recorder());
        Element row = div("ch").h(32);
        ui::channel_menu_press(row, 7, rows(3), recorder());
        Element list = div("channels").col().w(240).h(400);
        ui::channel_list_menu_press(list, 1, rows(1), recorder());
        return div("root").size_full().child(list.child(header).child(row));
    });
    tt::click(*window, "ch", Qt::RightButton);
    settle();
    // Exactly one request means the press on the row did not also reach the list around it.
    ASSERT_EQ(opened_menus.size(), 1u);
    EXPECT_EQ(opened_menus[0].key, "chctx");
    EXPECT_EQ(opened_menus[0].id, 7);
    EXPECT_EQ(opened_menus[0].rows, 3u);
    EXPECT_EQ(opened_menus[0].at.kind, MenuAnchor::Point);
    // The menu is anchored at the pressed point, and the harness clicks an element at its centre.
    EXPECT_FLOAT_EQ(opened_menus[0].at.y, static_cast<float>(bounds("ch").center().y()));

    // Cleared before each press so that the size check speaks of that press alone.
    opened_menus.clear();
    tt::click(*window, "cat", Qt::RightButton);
    settle();
    ASSERT_EQ(opened_menus.size(), 1u);
    EXPECT_EQ(opened_menus[0].key, "catctx");

    opened_menus.clear();
    // Header and row fill the top 24 + 32 = 56 of the list's 400, so a point 20 above the bottom
    // edge hits bare list.
    tt::click_at(*window, bounds("channels").bottomLeft() + QPointF(20, -20), Qt::RightButton);
    settle();
    ASSERT_EQ(opened_menus.size(), 1u);
    EXPECT_EQ(opened_menus[0].key, "navctx");
    EXPECT_EQ(opened_menus[0].id, 1);
}

TEST_F(KitHandlersTest, ImageRightPressOpensTheImageMenuAnew) {
    bool behind = false;
    show([&](AppView& v, Window&) {
        Element image = div("img").size(100);
        ui::image_menu_press(image, v, "https://h/a.png", "a.png");
        // The root listens for the same button, so a press that went on past the image would set
        // the flag.
        return div("root").size_full().on_right_press([&](MouseEvent&) { behind = true; }).child(image);
    });
    tt::click(*window, "img", Qt::RightButton);
    settle();
    const ImageMenu* menu = find_layer<ImageMenu>(app->layers);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->url, "https://h/a.png");
    EXPECT_EQ(menu->file_name, "a.png");
    // The number is kept for comparison, not the menu pointer, because the second press puts
    // another menu in place of this one.
    const std::uint64_t first = layer_id<ImageMenu>(app->layers);
    tt::click(*window, "img", Qt::RightButton);
    settle();
    EXPECT_GT(layer_id<ImageMenu>(app->layers), first) << "a new stamp replaces the open menu";
    EXPECT_FALSE(behind) << "the press stops at the image";
}

TEST_F(KitHandlersTest, CropStageWheel) {
    ui::StickerCropState editor{true, false, false, 1.f};
    std::vector<float> zooms;
    int scrolled_behind = 0;
    show([&](AppView&, Window&) {
        Element stage = div("stk-crop-stage").size(200);
        // The stage asks for the state through a callback and reports the new zoom through
        // another, so the test's editor stays the one copy. A flag changed between two wheel turns
        // counts at the next turn without rebuilding the view.
        ui::sticker_crop_wheel(stage, [&]() -> std::optional<ui::StickerCropState> { return editor; },
                               [&](float z) {
                                   editor.zoom = z;
                                   zooms.push_back(z);
                               });
        return div("root").size_full().on_wheel([&](WheelEvent&) { ++scrolled_behind; }).child(stage);
    });
    tt::wheel(*window, "stk-crop-stage", 120);
    settle();
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_FLOAT_EQ(zooms[0], 1.08f);
    // A wheel turn that zooms is used up at the stage and must not scroll what lies behind.
    EXPECT_EQ(scrolled_behind, 0);
    editor.gif_kept_whole = true;
    tt::wheel(*window, "stk-crop-stage", 120);
    settle();
    // Still the one zoom from before: the second turn was passed on and the setter was not called.
    EXPECT_EQ(zooms.size(), 1u);
    EXPECT_EQ(scrolled_behind, 1) << "a GIF kept whole lets what lies behind scroll";
}

class ChatDropTest : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        // Not the owner: the read-only channel is closed to the user.
        Server s = seed_single_member_server(*app, "100000000000000002");
        s.channels = {Channel{.id = 100, .server_id = 1, .name = "общий", .kind = "text"},
                      Channel{.id = 101, .server_id = 1, .name = "новости", .kind = "text", .readonly = true}};
        s.my_perms = 0;
        s.base_perms = 0x180;
        app->servers.servers = {s};
        app->servers.current_server = 1;
        app->servers.current_channel = 100;
        // Seven files, one more than a drop may hold, let the tests stand on both sides of the
        // limit with first(6) and first(7).
        for (int i = 0; i < 7; ++i) {
            auto p = data_dir / ("f" + std::to_string(i) + ".txt");
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before a test can read it.
            std::ofstream(p) << "file " << i;
            files.push_back(QString::fromStdString(p.string()));
        }
        show([](AppView& v, Window&) {
            Element chat = div("chat").w(600).h(400).bg(palette().content_bg);
            ui::chat_file_drop(chat, v);
            return div("root").size_full().child(chat);
        });
    }
    // Plays a whole drag over the middle of the pane: enter, then drop. The tint is sampled
    // between the two because the drop ends it. Both events only point to the mime data, so it has
    // to outlive them on this stack frame.
    void drop(std::vector<QString> paths) {
        QMimeData md;
        QList<QUrl> urls;
        for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(p));
        md.setUrls(urls);
        const QPointF at = bounds("chat").center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
        QApplication::sendEvent(window->widget(), &enter);
        settle();
        tinted = to_argb(style("chat").bg.a);
        QDropEvent ev(at, Qt::CopyAction, &md, Qt::NoButton, {});
        QApplication::sendEvent(window->widget(), &ev);
        settle();
    }
    // Sends started from the chat pane (each may already have failed against the closed port).
    std::uint64_t sends() const { return app->chat.send_serial; }
    // Waits for the counter to equal n, so a count that has run past n does not pass. The counter
    // runs from the start of the test, not from the latest drop, and one drop adds one however
    // many files it holds.
    bool wait_sends(std::uint64_t n) {
        return clock.run_until([&] { return sends() == n; }, std::chrono::seconds(10));
    }
    // Copies the leading n paths; n must not exceed the seven that SetUp wrote.
    std::vector<QString> first(std::size_t n) const { return {files.begin(), files.begin() + static_cast<long>(n)}; }
    std::vector<QString> files;
    std::uint32_t tinted = 0;
};

TEST_F(ChatDropTest, DroppedFilesGoOutAtOnceAndNothingWaitsForTheNextSend) {
    bool picked = false;
    drop(first(3));
    EXPECT_EQ(tinted, to_argb(with_alpha(palette().accent, 0.05f))) << "tinted while dragged over";
    EXPECT_EQ(to_argb(style("chat").bg.a), to_argb(palette().content_bg)) << "the tint ends with the drop";
    ASSERT_TRUE(clock.run_until(
        [&] {
            // Sampled on every poll, before the counter is tested, because the pending entry may
            // be gone again by the time the wait ends. The check after the wait accepts that case
            // too.
            if (!app->chat.pending_sends.empty()) picked = app->chat.pending_sends.front().label == "3 файла";
            return sends() == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(picked || app->chat.pending_sends.empty()) << "the drop shows as its own pending send";

    // Nothing of the drop is kept out of sight for the next Enter, here or in another channel.
    clock.run_posted();
    app->servers.current_channel = 100;
    // Nothing was typed, so this submit has nothing to send. A dropped file still held back would
    // go out now and raise the count to 2.
    submit_composer(*app);
    EXPECT_EQ(sends(), 1u);
}

TEST_F(ChatDropTest, TheSixFileLimitHoldsPerDrop) {
    drop(first(7));
    ASSERT_TRUE(clock.run_until([&] { return app->status.status_text.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(app->status.status_text.value_or(""), "За раз — не больше 6 файлов");
    // Zero sends shows that the list was not cut down to its first six.
    EXPECT_EQ(sends(), 0u) << "a drop past the limit is refused whole";
    drop(first(6));
    EXPECT_TRUE(wait_sends(1));
}

// Opens and reads of the files of a folder, as the kernel reports them.
class FolderReads {
  public:
    // Non-blocking, so that reading an empty queue returns at once instead of hanging the test.
    // The watch covers files directly in the folder, not those in subfolders. Opening a file to
    // write it counts as an open too, so construct this after the files are in place.
    explicit FolderReads(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FolderReads() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // Empties the kernel's queue and returns how many records it held, so each call counts only
    // what happened since the one before. The buffer is aligned because the records are read in
    // place, and each step adds the record's own name length, which varies.
    std::size_t events() const {
        alignas(inotify_event) char buf[64 * 1024];
        std::size_t n = 0;
        for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++n;
        return n;
    }

  private:
    int fd_;
};

TEST_F(ChatDropTest, TooManyFilesAreRefusedBeforeAnyIsRead) {
    const auto many = data_dir / "many";
    std::filesystem::create_directories(many);
    std::vector<QString> dropped;
    std::vector<std::string> picked;
    for (int i = 0; i < 400; ++i) {
        auto p = many / ("m" + std::to_string(i) + ".bin");
        std::ofstream(p) << std::string(1024, 'x');
        dropped.push_back(QString::fromStdString(p.string()));
        // The picker takes plain strings, so the first seven paths are kept in that form as well.
        if (i < 7) picked.push_back(p.string());
    }
    FolderReads reads(many);
    // A descriptor that failed to open would also yield zero events, and the checks below would
    // then prove nothing.
    ASSERT_TRUE(reads.watching());
    const auto refused = [&] {
        return app->status.status_text == std::optional<std::string>("За раз — не больше 6 файлов");
    };

    drop(dropped);
    ASSERT_TRUE(clock.run_until(refused, std::chrono::seconds(10)));
    EXPECT_EQ(sends(), 0u);
    EXPECT_EQ(reads.events(), 0u) << "no dropped file was opened";

    // The attach button's seven picked files: refused, none read, nothing sent.
    app->status.status_text.reset();
    // Replaces the file dialog with one that answers at once with the seven paths, so no window
    // waits for a user.
    app->chat.pick_files = [&](const OpenFilesRequest&, FilesPicked done) { done(picked); };
    open_attach_dialog(*app);
    ASSERT_TRUE(clock.run_until(refused, std::chrono::seconds(10)));
    EXPECT_EQ(reads.events(), 0u);
    EXPECT_EQ(app->chat.send_serial, 0u);
}

// The composer lies inside the pane: files dropped on it are sent as anywhere on the pane, and
// their paths never land in the draft as text.
TEST_F(ChatDropTest, FilesDroppedOnTheComposerAreSentAndTheDraftStays) {
    show([](AppView& v, Window&) {
        // Justified to the end, the composer sits at the bottom inside the pane, within the area
        // that accepts drops.
        Element chat = div("chat").w(600).h(400).col().justify(Justify::End).bg(palette().content_bg);
        chat.child(input(composer_input(v)).id("composer").h(60));
        ui::chat_file_drop(chat, v);
        return div("root").size_full().child(chat);
    });
    // Editors are placed over a window that has been painted.
    window->widget()->show();
    settle();
    composer_input(*app).set_value("черновик");
    QMimeData md;
    md.setUrls({QUrl::fromLocalFile(files[0])});
    // The same path is offered as text too, which is what a text editor would insert if it handled
    // the drop itself.
    md.setText(QUrl::fromLocalFile(files[0]).toString());
    auto* area = qobject_cast<QAbstractScrollArea*>(composer_input(*app).widget());
    ASSERT_NE(area, nullptr);
    // A scroll area receives its drag events through its viewport, so they are sent there and not
    // to the window's widget as drop() does.
    QWidget* editor = area->viewport();
    const QPoint at = editor->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &md, Qt::LeftButton, {});
    QApplication::sendEvent(editor, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &md, Qt::LeftButton, {});
    QApplication::sendEvent(editor, &move);
    settle();
    // Qt delivers a drop only where the drag was accepted, so the editor has to let this move
    // through as a welcome one.
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(to_argb(style("chat").bg.a), to_argb(with_alpha(palette().accent, 0.05f)))
        << "the pane is tinted";
    QDropEvent ev(QPointF(at), Qt::CopyAction, &md, Qt::LeftButton, {});
    QApplication::sendEvent(editor, &ev);
    settle();
    ASSERT_TRUE(wait_sends(1));
    EXPECT_EQ(composer_input(*app).value(), "черновик");
}

TEST_F(ChatDropTest, NothingIsSentWhereTheUserMayNotPost) {
    // Both files can be read, so the channel alone is the reason that nothing goes out.
    app->servers.current_channel = 101;
    drop(first(2));
    clock.run_posted();
    EXPECT_EQ(sends(), 0u);
    // A file that cannot be read shows its status text; the readable one is sent.
    app->servers.current_channel = 100;
    // The missing file comes first, which shows that its failure does not hold back the one after
    // it.
    drop({QString::fromStdString((data_dir / "missing.txt").string()), files[0]});
    ASSERT_TRUE(wait_sends(1));
    EXPECT_TRUE(app->status.status_text.has_value());
}

}  // namespace
}  // namespace tamvex::testing

namespace tamvex::testing {
namespace {

// Two keys have a sound of their own; "volume" and even an empty key give the message sound.
TEST(SliderPreview, ByKey) {
    EXPECT_EQ(ui::slider_preview("uiVol"), ui::SliderPreview::UiClick);
    EXPECT_EQ(ui::slider_preview("keyVol"), ui::SliderPreview::TypingKey);
    EXPECT_EQ(ui::slider_preview("volume"), ui::SliderPreview::MessageSound);
    EXPECT_EQ(ui::slider_preview(""), ui::SliderPreview::MessageSound);
}

TEST_F(KitHandlersTest, FriendRowsAndTheClickSoundWatch) {
    std::vector<std::string> log;
    const UserBrief anna{.tid = "100000000000000002", .login = "anna"};
    show([&](AppView&, Window&) {
        Element with_menu = div("fr-menu").h(40);
        // The flag chooses between the callbacks: true reports a menu with the pressed point,
        // false a card with a rectangle. Each row is given both, so a wrong choice would show up
        // in the log.
        ui::friend_row_press(
            with_menu, anna, true, [&](const UserBrief& u, QPointF) { log.push_back("menu " + u.login); },
            [&](const UserBrief&, QRectF) { log.push_back("card"); });
        Element plain = div("fr-card").h(40);
        ui::friend_row_press(
            plain, anna, false, [&](const UserBrief&, QPointF) { log.push_back("menu"); },
            [&](const UserBrief& u, QRectF at) {
                log.push_back("card " + u.login + " " + std::to_string(at.width()) + "x" +
                              std::to_string(at.height()));
            });
        Element root = div("root").size_full().col().child(with_menu).child(plain);
        // The watch wraps the root and so sees presses on either row; its entries share the log
        // with the rows, which also fixes their order.
        return ui::click_sound_watch(
            root, [&](QPointF) { log.push_back("press"); }, [&](QPointF) { log.push_back("release"); });
    });
    tt::click(*window, "fr-menu", Qt::RightButton);
    settle();
    tt::click(*window, "fr-card", Qt::RightButton);
    settle();
    // The card's rectangle is the 16 by 16 square around the pointer, and std::to_string prints a
    // double with six decimals.
    EXPECT_EQ(log, (std::vector<std::string>{"menu anna", "card anna 16.000000x16.000000"}))
        << "right presses and releases play no click";
    log.clear();
    tt::click(*window, "fr-card");
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"press", "release"}));
    // The square reaches 8 to each side of the point: 100 - 8 = 92 and 50 - 8 = 42.
    EXPECT_EQ(ui::pointer_anchor({100, 50}), QRectF(92, 42, 16, 16));
}

}  // namespace
}  // namespace tamvex::testing
