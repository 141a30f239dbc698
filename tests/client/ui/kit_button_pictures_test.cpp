// Pictures of every square button, chip and pill of the kit, at rest and hovered, in the five looks:
// each must answer its hover, and their sheet match its golden file. KIT_BUTTONS_OUT=/some/dir
// writes them all, so that a change to the builders can be held against the pictures of the code
// before it, pixel for pixel.
#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "app/chat/message_commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/composer_widgets.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/editor.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/stream_buttons.h"
#include "ui/kit/widgets.h"
#include "ui/nav/nav.h"
#include "ui/root_view.h"
#include "ui/servers/editor/parts.h"

#include "program_paths.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using tfw::Element;
using ui::PickerTab;

// `answers` is checked both ways: where it is false, the hovered picture must equal the resting
// one exactly.
struct Variant {
    const char* id;  // the element hovered
    bool answers;    // its picture changes on hover
};

// A variant on the content ground.
Element cell(Element e) {
    // The padding of 8 is wider than the 6 pixels that picture() takes around a box, so a
    // neighbouring cell stays out of the cut.
    return tfw::div().row().items_center().padding(8).bg(palette().content_bg).child(std::move(e));
}

// The cells side by side, wrapping, on the deepest ground.
Element sheet_frame() {
    // Wraps because the cells don't fit on one line. Each must still lie inside the window, or
    // check() has nothing to picture.
    return tfw::div("sheet").row().wrap().items_start().gap(4).padding(8).size_full().bg(palette().bg_deep);
}

// Each variant in a cell of its own, on the ground it stands on in the client.
Element sheet() {
    using namespace ui;
    // Read on each draw and not kept, so the sheet follows the look that check() has just set.
    const Palette& pal = palette();
    // The pickers need a handler, but the tests only hover and never click.
    const auto none = [](PickerTab) {};
    // Static, so the hooks still exist when the window draws and hovers the buttons after sheet()
    // has returned.
    static const MediaHooks hooks;
    // Stream buttons get a black ground at 85% alpha, which lets a little of the sheet's own
    // colour through.
    auto dark_cell = [&](Element e) {
        return tfw::div()
            .row()
            .items_center()
            .padding(8)
            .bg(with_alpha(tfw::hsla_from_packed(0x000000), 0.85f))
            .child(std::move(e));
    };
    // A strip 32 high in the sidebar colour, used for the three window control buttons.
    auto bar_cell = [&](Element e) {
        return tfw::div().row().h(32).padding(0, 8).bg(pal.bg_sidebar).child(std::move(e));
    };
    // The ids hovered later come from these arguments. message_action_button and the stream
    // buttons append their number, so 42 with "act-react" becomes "act-react-42" and 7 with
    // "pop-out" becomes "pop-out-7"; kit::button and the chips use the id as given. The last two
    // chips have no id of their own, so a div around each carries it. The pickers get the open tab
    // first: "xp-stk" is drawn as the open one, "xp-gif" as a closed one beside it, and "xp-emo"
    // with no tab open.
    return sheet_frame()
        .child(cell(message_action_button(42, "act-react", "smile", false, tip::kReact)))
        .child(cell(message_action_button(42, "act-del", "trash", true, tip::kDelete)))
        .child(cell(kit::button({.id = "edit-cancel",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Small,
                                 .face = kit::Face::Icon,
                                 .icon = "close",
                                 .group = "edit-x"})))
        .child(cell(kit::button({.id = "toggle-pins",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Medium,
                                 .face = kit::Face::Icon,
                                 .icon = "pin",
                                 .group = "h-pins",
                                 .icon_size = 18})))
        .child(cell(kit::button({.id = "toggle-members",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Medium,
                                 .face = kit::Face::Icon,
                                 .icon = "friends",
                                 .group = "h-members",
                                 .active = true})))
        .child(cell(kit::button({.id = "voice-view-mute",
                                 .look = kit::Look::Subtle,
                                 .size = kit::Size::Large,
                                 .face = kit::Face::Icon,
                                 .icon = "mic",
                                 .group = "voice-view-mute-g",
                                 .active = true})))
        .child(cell(themed_chip("chip-plain", "copy", "Скопировать", false)))
        .child(cell(themed_chip("chip-danger", "trash", "Удалить", true)))
        .child(bar_cell(kit::button({.id = "tb-min",
                                     .look = kit::Look::Outline,
                                     .size = kit::Size::Large,
                                     .face = kit::Face::Icon,
                                     .icon = "minimize"})
                            .window_control(tfw::WindowControl::Minimize)))
        .child(bar_cell(kit::button({.id = "tb-max",
                                     .look = kit::Look::Outline,
                                     .size = kit::Size::Large,
                                     .face = kit::Face::Icon,
                                     .icon = "maximize",
                                     .icon_size = 11})
                            .window_control(tfw::WindowControl::Maximize)))
        .child(bar_cell(kit::button({.id = "tb-close",
                                     .look = kit::Look::Danger,
                                     .size = kit::Size::Large,
                                     .face = kit::Face::Icon,
                                     .icon = "close"})
                            .window_control(tfw::WindowControl::Close)))
        .child(dark_cell(stream_quality_button("Оригинал", "watch-q-src", true, 7, hooks)))
        .child(dark_cell(stream_quality_button("480p", "watch-q-low", false, 7, hooks)))
        .child(dark_cell(stream_quality_toggle(7, true, hooks)))
        .child(dark_cell(stream_tile_icon_button(7, "pop-out", "pip")))
        .child(dark_cell(stream_tile_icon_button(7, "stop-watch", "close")))
        .child(cell(composer_picker_button(PickerTab::Stickers, "xp-gif", PickerTab::Gif, "GIF", none)))
        .child(
            cell(composer_picker_button(PickerTab::Stickers, "xp-stk", PickerTab::Stickers, "Стикеры", none)))
        .child(cell(composer_picker_button(std::nullopt, "xp-emo", PickerTab::Emoji, "Эмодзи", none)))
        .child(cell(tfw::div().w(240).child(full_page_nav_head("Редактор", "ed-close", 8, [] {}))))
        .child(cell(
            tfw::div("chip-off")
                .child(kit::button(
                           {.look = kit::Look::Subtle, .size = kit::Size::Small, .face = kit::Face::Chip})
                           .child(tfw::div().size(9).radius(4.5f).bg(pal.gold))
                           .child(tfw::text("админ")))))
        .child(cell(tfw::div("chip-on").child(
            kit::button({.look = kit::Look::Accent, .face = kit::Face::Chip}).child(tfw::text("Владелец")))));
}

// One entry per cell of sheet(); a new cell needs its entry here or it is never pictured. The
// order sets the columns of the golden picture, so moving an entry changes that picture even when
// no button changed. The two chips at the end are plain labels and must not react.
const Variant kSheet[] = {
    {"act-react-42", true},   {"act-del-42", true},       {"edit-cancel", true}, {"toggle-pins", true},
    {"toggle-members", true}, {"voice-view-mute", true},  {"chip-plain", true},  {"chip-danger", true},
    {"tb-min", true},         {"tb-max", true},           {"tb-close", true},    {"watch-q-src-7", true},
    {"watch-q-low-7", true},  {"watch-q-toggle-7", true}, {"pop-out-7", true},   {"stop-watch-7", true},
    {"xp-gif", true},         {"xp-stk", true},           {"xp-emo", true},      {"ed-close", true},
    {"chip-off", false},      {"chip-on", false},
};

// The server editor's list buttons and the settings rows' chips and buttons, on their grounds.
Element list_sheet() {
    using namespace ui;
    // The remove button carries the same group name, "inv-g", as the row around it. Only the
    // button is listed for hovering, and its picture takes in a margin of that row.
    return sheet_frame()
        .child(cell(server_editor::accent_list_button("ed-inv-new", "Пригласить людей", true)))
        .child(cell(server_editor::accent_list_button("role-add-btn", "Добавить участников", false)))
        .child(cell(server_editor::hover_list_row("inv-row", "inv-g", 8, 4, 8)
                        .w(180)
                        .child(tfw::text("Аня").flex1())
                        .child(server_editor::row_remove_button("inv-x-0", "inv-g"))))
        .child(cell(tfw::div()
                        .row()
                        .w(260)
                        .gap(6)
                        .child(rows::settings_row(rows::Chip{"set-chip-on", "Вкл", true}))
                        .child(rows::settings_row(rows::Chip{"set-chip-off", "Выкл", false}))))
        .child(cell(rows::settings_row(rows::Button{"set-go", "Сохранить", {}, rows::ButtonLook::Primary})))
        .child(cell(rows::settings_row(rows::Button{"set-plain", "Проверить"})));
}

// Several of these must stay still under the pointer: the accent button built with false, the chip
// that is already on, and the primary button. Their counterparts, built with true, off or with the
// default look, must change.
const Variant kListSheet[] = {
    {"ed-inv-new", true},   {"role-add-btn", false}, {"inv-x-0", true},   {"set-chip-on", false},
    {"set-chip-off", true}, {"set-go", false},       {"set-plain", true},
};

// A test shows a page or a sheet and then calls check() with the ids to hover. check() sets each
// look itself, so a test needs no theme of its own.
class ButtonPictures : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        // The buttons name their icons, such as "trash", so the assets are registered before any
        // test shows its window.
        register_builtin_assets();
    }
    // Built before SetUp() and destroyed after TearDown(), so the looks that check() sets one
    // after another all fall within its life.
    ScopedTheme theme;

    // The box of `id` with room for its shadow.
    QImage picture(std::string_view id) {
        // Rounds outwards to whole pixels and then adds 6 on each side: a 20 x 20 box on whole
        // pixels gives a 32 x 32 picture. The bounds are read on each call, so a box that grows on
        // hover gives a larger picture, which counts as a difference.
        const QRect r = bounds(id).toAlignedRect().adjusted(-6, -6, 6, 6);
        // Scale 1 makes window coordinates equal to pixels, so the rectangle can cut the rendering
        // directly. Where it reaches past the window's edge, copy() fills in transparent pixels.
        return tfw::testing::render(*window, 1).copy(r);
    }

    // Every variant of the window at rest and hovered, in the five looks, one row of pairs per look
    // in a sheet held against `golden`; a picture per look and state when asked.
    void check(const char* page, std::span<const Variant> variants) {
        // Null when the variable is not set, and then no files are written. The folder must exist
        // already, as QImage::save() does not create one.
        const char* out = std::getenv("KIT_BUTTONS_OUT");
        std::vector<std::vector<QImage>> rows;
        for (const Look& look : kLooks) {
            // The look changes shared theme state, which the window only shows once redraw() below
            // has run.
            ScopedTheme::set(look);
            // Takes the pointer off the last button hovered under the previous look, so the
            // picture of the whole page is at rest. In the two sheets this point lies in the
            // frame's padding.
            tfw::testing::move_to(*window, QPointF(1, 1));
            redraw();
            if (out)
                tfw::testing::render(*window, 1)
                    .save(QString("%1/%2-%3.png").arg(out, page, QString(look.name).replace(' ', '-')));
            // The reference holds for this pass only: the next emplace_back() may move the rows,
            // and by then a new one is taken.
            std::vector<QImage>& row = rows.emplace_back();
            for (const Variant& v : variants) {
                // A failure below is reported with the look and the id, since the same lines run
                // for each pair of them.
                SCOPED_TRACE(std::string(look.name) + " " + v.id);
                // A missing element leaves check() at once. The golden comparison is then never
                // reached, so a sheet with missing pictures can't be compared or stored.
                ASSERT_TRUE(shown(v.id));
                // The variant before this one is still hovered, and its hover could show in the
                // margin of this picture.
                tfw::testing::move_to(*window, QPointF(1, 1));
                settle();
                const QImage rest = picture(v.id);
                tfw::testing::hover(*window, v.id);
                // Lets the hover take effect in the window before the second picture is taken.
                settle();
                const QImage hovered = picture(v.id);
                // Compares size and pixels without tolerance, so a single changed pixel counts as
                // an answer.
                EXPECT_EQ(rest != hovered, v.answers);
                // Names run page, look, id, state, with the spaces of the look's name turned into
                // dashes, so two runs into different folders can be matched file by file.
                if (out) {
                    const QString base =
                        QString("%1/%2-%3-%4").arg(out, page, QString(look.name).replace(' ', '-'), v.id);
                    rest.save(base + "-rest.png");
                    hovered.save(base + "-hover.png");
                }
                // Rest and hover stand side by side, so the 22 variants of the kit sheet make a
                // row of 44 pictures.
                row.push_back(rest);
                row.push_back(hovered);
            }
        }
        // A shifted box, a lost border or a changed fill moves far more than a few edge pixels.
        const std::string golden =
            std::string(TAMVEX_SOURCE_DIR) + "/tests/client/ui/golden/kit_buttons_" + page + ".png";
        // The page name is part of the golden file's name, so each call of check() needs its own.
        // The comparison passes as well when it has just rewritten the file.
        const auto r = tfw::testing::compare_golden(sheet_of(rows), golden, 0.0005, 8);
        EXPECT_TRUE(r.ok || r.updated) << golden << ": " << r.message;
    }

    // Lays the pictures out in two passes, first measuring and then drawing. Both must step by the
    // same 2 pixels, or pictures run over each other or off the sheet.
    static QImage sheet_of(const std::vector<std::vector<QImage>>& rows) {
        int w = 0, h = 0;
        for (const auto& row : rows) {
            int rw = 0, rh = 0;
            // Each picture takes its width plus 2, and the row is as high as its tallest: two
            // pictures of 32 x 32 make a row 68 wide and, with its gap, 34 high.
            for (const QImage& i : row) rw += i.width() + 2, rh = std::max(rh, i.height());
            w = std::max(w, rw), h += rh + 2;
        }
        QImage sheet(w, h, QImage::Format_ARGB32);
        // Fills the gaps and the space beside shorter pictures with a colour that stands out, so a
        // changed picture size shows in the golden comparison too.
        sheet.fill(Qt::magenta);
        QPainter p(&sheet);
        int y = 0;
        for (const auto& row : rows) {
            int x = 0, rh = 0;
            for (const QImage& i : row)
                p.drawImage(x, y, i), x += i.width() + 2, rh = std::max(rh, i.height());
            // The same step as in the measuring pass, so each row starts where it was counted.
            y += rh + 2;
        }
        return sheet;
    }
};

TEST_F(ButtonPictures, TheKitsSquareButtonsAndChips) {
    // The lambda builds the sheet anew on each draw, which is how a change of look reaches the
    // buttons.
    show([](AppView&, tfw::Window&) { return sheet(); }, {1280, 800});
    check("kit", kSheet);
}

TEST_F(ButtonPictures, TheEditorsListButtonsAndTheSettingsRowsButtons) {
    show([](AppView&, tfw::Window&) { return list_sheet(); }, {1280, 800});
    check("lists", kListSheet);
}

TEST_F(ButtonPictures, TheFriendsPagesAddButton) {
    // Draws the real page and not a sheet, so the button is pictured on the ground and among the
    // neighbours it has there.
    show([](AppView& app, tfw::Window& w) { return ui::render_friends_page(app, w); });
    const Variant variants[] = {{"fr-add", true}};
    check("friends", variants);
}

TEST_F(ButtonPictures, TheProfilePagesAvatarButton) {
    // The phase and the open section are set before show(), so the first frame drawn is already
    // the settings page.
    app->session.phase = ClientPhase::Main;
    open_settings(*app, SettingsSection::Profile);
    show([](AppView& app, tfw::Window& w) { return ui::render_root_view(app, w); });
    const Variant variants[] = {{"set-avatar", true}};
    check("profile", variants);
}

TEST_F(ButtonPictures, TheLightboxsToolbar) {
    app->session.phase = ClientPhase::Main;
    // Only the two toolbar buttons are pictured, and the test does not wait for the lightbox's
    // image to load.
    open_lightbox(*app, "http://127.0.0.1:9/none.png");
    show([](AppView& app, tfw::Window& w) { return ui::render_root_view(app, w); });
    const Variant variants[] = {{"lb-open", true}, {"lb-x", true}};
    check("lightbox", variants);
}

}  // namespace
}  // namespace tamvex::testing
