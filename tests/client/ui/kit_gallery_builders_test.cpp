// The gallery of the icon, caption, card, button, composer, message-row and stream-tile builders:
// built in the five themes, their resolved looks checked against the tables, and pictures of two
// composites compared with golden files.
#include "program_paths.h"
#include "client/ui/kit_looks.h"
#include "client/ui/view_fixture.h"

#include "theme/assets.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/composer_widgets.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/stream_buttons.h"
#include "ui/kit/widgets.h"

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace tamvex::testing {
namespace {

using tfw::Element;
using ui::PickerTab;

// Builds the path from the source directory, so that the golden files are found from any working
// directory.
std::string golden(const char* name) {
    return std::string(TAMVEX_SOURCE_DIR) + "/tests/client/ui/golden/" + name;
}

// The composer's pieces as the chat view puts them together.
Element composer_strip() {
    using namespace ui;
    // The picker buttons want a handler for the chosen tab. The tests read looks and never press a
    // button, so an empty one will do.
    const auto none = [](PickerTab) {};
    return tfw::div("g-composer")
        .col()
        .gap(10)
        .padding(16)
        .w(460)
        .bg(palette().content_bg)
        .child(
            composer_context_bar("edit-bar")
                .child(tfw::text("Редактирование сообщения").text_size(12).color(palette().fg_muted).flex1())
                .child(icon("close", 14, palette().fg_muted).id("edit-cancel")))
        .child(tfw::div("g-field")
                   .relative()
                   .row()
                   .items_center()
                   .gap(4)
                   .h(44)
                   .padding(0, 8)
                   .bg(palette().panel)
                   .border(1, palette().border)
                   .child(accent_corner_dot().id("g-dot").top(-3).left(-3))
                   .child(accent_corner_dot().bottom(-3).right(-3))
                   .child(tfw::div().flex1())
                   .child(composer_picker_button(PickerTab::Stickers, "xp-gif", PickerTab::Gif, "GIF", none))
                   .child(composer_picker_button(PickerTab::Stickers, "xp-stk", PickerTab::Stickers,
                                                 "Стикеры", none))
                   .child(composer_picker_button(PickerTab::Stickers, "xp-emo", PickerTab::Emoji, "Эмодзи",
                                                 none)))
        .child(tfw::div("g-actions")
                   .row()
                   .gap(2)
                   .child(message_action_button(42, "act-react", "smile", false, tip::kReact))
                   .child(message_action_button(42, "act-reply", "reply", false, tip::kReply))
                   .child(message_action_button(42, "act-edit", "pencil", false, tip::kEdit))
                   .child(message_action_button(42, "act-del", "trash", true, tip::kDelete))
                   .child(message_action_button(42, "act-more", "more", false, tip::kMore)));
}

// The number 7 passed to the builders becomes the end of each id: "watch-q-src" is found later as
// "watch-q-src-7". The two quality buttons differ in the flag after the id, true for the first,
// which gives the table a highlighted button to check. The strip's background is nearly black in
// all themes, which is what the white labels and icons are meant to stand on.
Element stream_strip(const ui::MediaHooks& hooks) {
    using namespace ui;
    return tfw::div("g-stream").row().items_center().gap(6).padding(10).w(360).bg(rgb(0x000000, 0.85f))
        .child(stream_quality_button("Оригинал", "watch-q-src", true, 7, hooks))
        .child(stream_quality_button("480p", "watch-q-low", false, 7, hooks))
        .child(tfw::div().flex1())
        .child(stream_tile_icon_button(7, "pop-out", "pip"))
        .child(stream_tile_icon_button(7, "stream-fullscreen", "fullscreen"))
        .child(stream_tile_icon_button(7, "stop-watch", "close"));
}

// Shows the builders in one window and keeps it across themes: a test sets a look, redraws, and
// then reads styles, bounds or pixels by id. The order is needed because the view takes its
// colours from the palette while it is being built.
class BuilderGallery : public ViewFixture {
  protected:
    // The lambda captures the fixture for its hooks and runs when the view is built, so palette()
    // is read afresh for the look in force. The first row holds the awkward inputs on purpose: a
    // caption whose ß grows when upper-cased, an empty caption, and an icon name that does not
    // exist.
    void SetUp() override {
        ViewFixture::SetUp();
        register_builtin_assets();  // the icons, so the pictures show them
        show([this](AppView& app, tfw::Window&) {
            using namespace ui;
            return tfw::div("gallery")
                .col()
                .gap(12)
                .padding(20)
                .size_full()
                .bg(palette().bg_deep)
                .child(tfw::div("g-row1")
                           .row()
                           .gap(12)
                           .items_center()
                           .child(icon("bell", 14, palette().accent).id("g-icon"))
                           .child(mono_caps_text("Straße a", 12, 1.2f, palette().fg).id("g-caps"))
                           .child(section_header("Голос").id("g-header"))
                           .child(section_caption("Устройства").id("g-caption"))
                           .child(mono_caps_text("", 12, 1.2f, palette().fg).id("g-caps-empty"))
                           .child(icon("no-such-icon", 14, palette().fg).id("g-icon-missing")))
                .child(tfw::div("g-row2")
                           .row()
                           .gap(12)
                           .items_center()
                           .child(ui::kit::button({.id = "g-primary",
                                                   .look = ui::kit::Look::Accent,
                                                   .size = ui::kit::Size::XLarge,
                                                   .face = ui::kit::Face::Caps,
                                                   .label = "Войти"}))
                           .child(ui::kit::button({.id = "g-secondary",
                                                   .look = ui::kit::Look::Outline,
                                                   .size = ui::kit::Size::Large,
                                                   .face = ui::kit::Face::Caps,
                                                   .label = "Отмена"}))
                           .child(tfw::div("g-bar")
                                      .row()
                                      .h(32)
                                      .child(ui::kit::button({.id = "tb-min",
                                                              .look = ui::kit::Look::Outline,
                                                              .size = ui::kit::Size::Large,
                                                              .face = ui::kit::Face::Icon,
                                                              .icon = "minimize"}))
                                      .child(ui::kit::button({.id = "tb-close",
                                                              .look = ui::kit::Look::Danger,
                                                              .size = ui::kit::Size::Large,
                                                              .face = ui::kit::Face::Icon,
                                                              .icon = "close"}))))
                .child(theme_card().id("g-card").w(300).child(section_header("Карточка")))
                .child(composer_strip())
                .child(stream_strip(hooks));
        }, QSize(900, 640));
    }
    // The loops leave their last look in force. It is put back before the base class takes the
    // fixture down, so a later test does not start in it.
    void TearDown() override {
        reset_look();
        ViewFixture::TearDown();
    }
    // Walks the sibling links from the first child, so index counts from 0 and must be smaller
    // than the node's number of children. The style belongs to the tree as it is now laid out;
    // fetch it again after a redraw.
    const tfw::Style& child_style(std::string_view id, int index = 0) {
        tfw::Node* n = find(id)->first;
        for (int i = 0; i < index; ++i) n = n->next;
        return *n->cs;
    }
    // The layout bounds are used directly as pixel positions, which fits only a picture rendered
    // one to one, hence the 1. toAlignedRect rounds outwards, so a piece with fractional bounds
    // keeps its edge pixels.
    QImage picture(std::string_view id) {
        const QImage all = tfw::testing::render(*window, 1);
        return all.copy(bounds(id).toAlignedRect());
    }
    // Left at its defaults. It is a member and not a local of SetUp because the view is built
    // again long after SetUp has returned.
    ui::MediaHooks hooks;
};

// Expects variables called look and c where it is used and takes the failure message from them.
// Both colours are compared as text, so a failure prints them in readable form.
#define COLOUR(got, want) EXPECT_EQ(argb_text(got), argb_text(want)) << look.name << " " << c.name

TEST_F(BuilderGallery, EveryBuilderInEveryThemeMatchesItsTable) {
    struct Case {
        const char* name;
        // Gets the look and the roles worked out for it. The lambdas also capture the fixture,
        // through which they reach find, style and bounds.
        std::function<void(const Look&, const Roles&)> check;
    };
    // The entries check different pieces of one and the same gallery and change nothing in it, so
    // their order does not matter. Expected colours come from Roles where the table gives them and
    // from palette() where the check is that the builder uses the right entry.
    const Case cases[] = {
        {"icon",
         [&](const Look& look, const Roles& r) {
             // Exists for the COLOUR macro, which prints c.name; the empty function in it is not
             // called. The other entries do the same.
             const Case c{"icon", {}};
             // An icon name turns into an asset path: "bell" becomes "qv/bell.svg".
             EXPECT_EQ(find("g-icon")->asset, "qv/bell.svg");
             EXPECT_EQ(bounds("g-icon").size(), QSizeF(14, 14));
             COLOUR(style("g-icon").color, rgb(r.accent));
         }},
        {"mono caps",
         [&](const Look& look, const Roles&) {
             const Case c{"mono caps", {}};
             const tfw::Node* row = find("g-caps");
             // The text has 8 characters but 9 cells, because ß becomes SS in capitals. ASSERT
             // ends this check at once on a wrong count; the walk further down follows seven links
             // and needs all the cells to be there.
             ASSERT_EQ(row->child_count, 9u);  // S T R A S S E, a space, A
             // The cells are joined into one string so that a failure shows the whole row. The
             // space has no text of its own and is written as "_".
             std::string cells;
             for (const tfw::Node* n = row->first; n; n = n->next)
                 cells += n->text.empty() ? "_" : std::string(n->text);
             EXPECT_EQ(cells, "STRASSE_A") << look.name;
             // Seven steps from the first cell lead to the eighth, the space. With no text to give
             // it a width it gets a fixed one: 0.55 * 12 = 6.6 px.
             EXPECT_FLOAT_EQ(row->first->next->next->next->next->next->next->next->w, 0.55f * 12);
             EXPECT_EQ(row->cs->line_px(), 16);
             EXPECT_EQ(row->cs->font_weight, 700);
             EXPECT_EQ(row->cs->font_family, "Consolas");
             // The letter spacing of 1.2 passed to the builder is carried out as the gap between
             // the cells.
             EXPECT_FLOAT_EQ(row->cs->gap_x, 1.2f);
         }},
        {"empty caption and unknown icon",
         [&](const Look& look, const Roles&) {
             // An empty caption has no cells but keeps its font and its line height of 16, so it
             // is still styled like one with text.
             EXPECT_EQ(find("g-caps-empty")->child_count, 0u) << look.name;
             EXPECT_EQ(style("g-caps-empty").font_family, "Consolas");
             EXPECT_EQ(style("g-caps-empty").line_px(), 16);
             // An unknown name is not refused: the path is formed in the same way and the box
             // keeps its 14 by 14, so a missing picture does not shift its neighbours.
             EXPECT_EQ(find("g-icon-missing")->asset, "qv/no-such-icon.svg");
             EXPECT_EQ(bounds("g-icon-missing").size(), QSizeF(14, 14)) << look.name;
         }},
        {"section header",
         [&](const Look& look, const Roles& r) {
             const Case c{"section header", {}};
             // The header has the glowing mark as its first child and the caption as its second,
             // which is read further down with index 1.
             const tfw::Style& mark = child_style("g-header");
             COLOUR(mark.bg.a, rgb(r.accent));
             COLOUR(mark.shadows.v[0].color, rgb(r.accent, 0.75f));
             EXPECT_EQ(mark.shadows.v[0].blur, 6);
             EXPECT_EQ(find("g-header")->first->w, 5);
             const tfw::Style& caption = child_style("g-header", 1);
             COLOUR(caption.color, rgb(r.dim));
             EXPECT_EQ(caption.line_px(), 14);
             EXPECT_FLOAT_EQ(caption.gap_x, 1.47f);
         }},
        {"section caption",
         [&](const Look& look, const Roles& r) {
             const Case c{"section caption", {}};
             COLOUR(style("g-caption").color, rgb(r.dim));
             // The gap follows the size checked below it: 10.5 * 0.12 = 1.26. The caption inside
             // the section header is spaced wider, at 1.47.
             EXPECT_FLOAT_EQ(style("g-caption").gap_x, 1.26f);
             EXPECT_EQ(style("g-caption").font_size, 10.5f);
         }},
        {"card",
         [&](const Look& look, const Roles&) {
             const Case c{"card", {}};
             const tfw::Style& s = style("g-card");
             // Style 1 is the one with rounded corners; the others are square.
             EXPECT_EQ(s.radius.tl, look.style == 1 ? 12 : 0) << look.name;
             // Style 3 has a border of 2 on all four sides, the others 1. The padding checked
             // below is the same in all of them, so a thicker border does not eat into it.
             const float bw = look.style == 3 ? 2 : 1;
             EXPECT_EQ(s.border_w, (tfw::Edges{bw, bw, bw, bw})) << look.name;
             COLOUR(s.border_color, palette().border_subtle);
             COLOUR(s.bg.a, palette().panel);
             EXPECT_EQ(s.padding, (tfw::Edges{12, 14, 12, 14}));
             EXPECT_EQ(s.gap_y, 6);
             EXPECT_EQ(s.shadows.n, 1);
             // The shadow is asked for again under the same look and compared whole. This shows
             // that the card uses that shadow and no second one, not what the shadow looks like.
             EXPECT_EQ(s.shadows.v[0], theme_card_shadow()) << look.name;
         }},
        {"primary button",
         [&](const Look& look, const Roles& r) {
             const Case c{"primary button", {}};
             const tfw::Style& s = style("g-primary");
             // XLarge gives a height of 40 and a side padding of 18; the secondary button below is
             // Large and has 36 and 14.
             EXPECT_EQ(bounds("g-primary").height(), 40);
             EXPECT_EQ(s.padding.l, 18);
             COLOUR(s.bg.a, rgb(r.accent));
             COLOUR(s.shadows.v[0].color, palette().accent_dark);
             EXPECT_EQ(s.shadows.v[0].y, 3);
             // Without an icon the label is the first child. It stays white in all five themes,
             // whatever the accent behind it.
             COLOUR(child_style("g-primary").color, rgb(0xFFFFFF));
         }},
        {"secondary button",
         [&](const Look& look, const Roles& r) {
             const Case c{"secondary button", {}};
             const tfw::Style& s = style("g-secondary");
             EXPECT_EQ(bounds("g-secondary").height(), 36);
             EXPECT_EQ(s.padding.l, 14);
             // The resting fill is a faint tint that depends on the look, not on the accent; the
             // accent comes in under the pointer, as the hover test checks.
             COLOUR(s.bg.a, tint(look, 0.04f));
             COLOUR(s.border_color, palette().border);
             COLOUR(child_style("g-secondary").color, rgb(r.bright));
         }},
        {"title bar buttons",
         [&](const Look& look, const Roles& r) {
             const Case c{"title bar buttons", {}};
             // Both title bar buttons are Large like the secondary button, which is 36 high, but
             // here the height is the 32 of the bar around them.
             EXPECT_EQ(bounds("tb-close").size(), QSizeF(44, 32));
             // At rest the close button's icon has the same colour as the minimise button's,
             // although one is Danger and the other Outline. They part under the pointer.
             COLOUR(child_style("tb-close").color, rgb(r.bright));
             COLOUR(child_style("tb-min").color, rgb(r.bright));
         }},
        {"message action button",
         [&](const Look& look, const Roles& r) {
             const Case c{"message action button", {}};
             // The message number is joined to the id, "act-more" and 42 giving "act-more-42", so
             // the same action on two messages has two different ids.
             EXPECT_EQ(bounds("act-more-42").size(), QSizeF(32, 30));
             EXPECT_EQ(find("act-more-42")->first->asset, "qv/more.svg");
             EXPECT_EQ(bounds(std::string_view("act-more-42")).width(), 32);
             // The delete button is the one built with the flag set to true, yet at rest its icon
             // must be as muted as an ordinary one.
             COLOUR(child_style("act-del-42").color, rgb(r.muted));
             EXPECT_EQ(find("act-del-42")->first->w, 18);
         }},
        {"corner dot",
         [&](const Look& look, const Roles& r) {
             const Case c{"corner dot", {}};
             COLOUR(style("g-dot").bg.a, rgb(r.accent));
             COLOUR(style("g-dot").shadows.v[0].color, rgb(r.accent, 0.8f));
             // The dot is placed from inside the field's border, which is 1 wide, and then moved
             // by -3, so its corner lies 1 - 3 = -2 from the field's outer corner on both axes.
             EXPECT_EQ(bounds("g-dot").topLeft(), bounds("g-field").topLeft() + QPointF(1 - 3, 1 - 3));
             EXPECT_EQ(bounds("g-dot").size(), QSizeF(5, 5));
         }},
        {"picker buttons",
         [&](const Look& look, const Roles& r) {
             const Case c{"picker buttons", {}};
             // All three picker buttons are built with Stickers as the open tab, so xp-stk shows
             // the accent and its faint fill while the emoji and GIF ones stay muted.
             COLOUR(child_style("xp-stk").color, rgb(r.accent));
             COLOUR(style("xp-stk").bg.a, rgb(r.accent, 0.12f));
             COLOUR(child_style("xp-emo").color, rgb(r.muted));
             // The GIF button has a bordered badge for its first child in place of an icon, so the
             // border is checked here.
             COLOUR(child_style("xp-gif").border_color, rgb(r.muted));
             EXPECT_EQ(bounds("xp-emo").height(), 32);
         }},
        {"context bar",
         [&](const Look& look, const Roles& r) {
             const Case c{"context bar", {}};
             const tfw::Style& s = style("edit-bar");
             COLOUR(s.bg.a, rgb(r.field_base, 0.88f));
             COLOUR(s.border_color, palette().border);
             EXPECT_EQ(bounds("edit-bar").height(), 32);
             // The builder puts its accent mark in first, ahead of the text and the close icon
             // that composer_strip adds, so child 0 is the mark.
             COLOUR(child_style("edit-bar").bg.a, rgb(r.accent));
         }},
        {"stream buttons",
         [&](const Look& look, const Roles& r) {
             const Case c{"stream buttons", {}};
             // The highlighted quality button is filled with the accent at 0.28. The label of the
             // other one is plain white in the light theme too, because the strip under it is dark
             // there as well.
             COLOUR(style("watch-q-src-7").bg.a, rgb(r.accent, 0.28f));
             COLOUR(child_style("watch-q-low-7").color, rgb(0xFFFFFF));
             EXPECT_EQ(child_style("watch-q-low-7").font_size, 11);
             COLOUR(child_style("stop-watch-7").color, rgb(0xFFFFFF));
             EXPECT_EQ(find("stop-watch-7")->first->w, 16);
         }},
    };
    // Set the look, redraw, then check: without the redraw the tree would still carry the colours
    // of the look before. The roles are worked out once per look and shared by all the entries.
    for (const Look& look : kLooks) {
        set_look(look);
        redraw();
        const Roles r = roles(look);
        for (const Case& c : cases) c.check(look, r);
    }
}

// Checks the hover looks by really moving the pointer and reading the resolved styles, so the
// hover handling is tested along with the colours.
TEST_F(BuilderGallery, ButtonsUnderThePointerInEveryTheme) {
    struct Case {
        const char* name;
        const char* id;
        // Gets the button's own style and that of its first child, which is the label, the icon or
        // the GIF badge depending on the button.
        std::function<void(const Look&, const Roles&, const tfw::Style&, const tfw::Style& child)> check;
    };
    const Case cases[] = {
        {"primary", "g-primary",
         [](const Look& look, const Roles&, const tfw::Style& s, const tfw::Style&) {
             // Stands in for the macro's c once more; the id and the function are not used.
             const Case c{"primary", nullptr, {}};
             COLOUR(s.bg.a, palette().accent_light);
         }},
        {"secondary", "g-secondary",
         [](const Look& look, const Roles& r, const tfw::Style& s, const tfw::Style&) {
             const Case c{"secondary", nullptr, {}};
             COLOUR(s.bg.a, rgb(r.accent, 0.14f));
             COLOUR(s.border_color, rgb(r.accent, 0.6f));
         }},
        {"close", "tb-close",
         [](const Look& look, const Roles&, const tfw::Style& s, const tfw::Style& icon) {
             const Case c{"close", nullptr, {}};
             // The close button turns red whatever the accent is, while the minimise button below
             // takes the accent at 0.55. Both icons go from the bright role to white.
             COLOUR(s.bg.a, rgb(0xE02941));
             COLOUR(icon.color, rgb(0xFFFFFF));
         }},
        {"minimise", "tb-min",
         [](const Look& look, const Roles& r, const tfw::Style& s, const tfw::Style& icon) {
             const Case c{"minimise", nullptr, {}};
             COLOUR(s.bg.a, rgb(r.accent, 0.55f));
             COLOUR(icon.color, rgb(0xFFFFFF));
         }},
        {"gif picker", "xp-gif",
         [](const Look& look, const Roles& r, const tfw::Style& s, const tfw::Style& badge) {
             const Case c{"gif picker", nullptr, {}};
             COLOUR(s.bg.a, tint(look, 0.05f));
             // The badge has no fill to check; its border and its text have to change together
             // from muted to the foreground colour.
             COLOUR(badge.border_color, rgb(r.fg));
             COLOUR(badge.color, rgb(r.fg));
         }},
    };
    for (const Look& look : kLooks) {
        set_look(look);
        redraw();
        const Roles r = roles(look);
        for (const Case& c : cases) {
            // Moving on to the next button also ends the hover on the one before. The pointer is
            // not taken out of the window between looks, which is harmless here because no resting
            // colours are read.
            tfw::testing::hover(*window, c.id);
            settle();
            // Both styles are fetched after the hover has settled; taken earlier, they could still
            // be those at rest.
            c.check(look, r, style(c.id), child_style(c.id));
        }
    }
}

// Three pictures cover two composites: the composer in a dark and a light look and the stream
// strip in a third.
TEST_F(BuilderGallery, PicturesOfTheComposerAndTheStreamControls) {
    struct Case {
        // A reference into kLooks, so the picture follows that table's order: moving its entries
        // would compare a look with the wrong golden file.
        const Look& look;
        const char* id;
        const char* file;
    };
    const Case cases[] = {
        {kLooks[0], "g-composer", "kit_composer_dark.png"},
        {kLooks[1], "g-composer", "kit_composer_light.png"},
        {kLooks[2], "g-stream", "kit_stream_anime.png"},
    };
    for (const Case& c : cases) {
        set_look(c.look);
        redraw();
        // Just the composite is cut out and compared, so a change in another part of the gallery
        // does not spoil its golden file unless it moves the piece by a fraction of a pixel.
        const auto r = tfw::testing::compare_golden(picture(c.id), golden(c.file));
        EXPECT_TRUE(r.ok || r.updated) << c.file << ": " << r.message;
    }
    // For a look at the whole gallery: KIT_GALLERY_OUT=/some/dir writes one picture per theme.
    if (const char* out = std::getenv("KIT_GALLERY_OUT")) {
        // Runs after the comparisons and checks nothing itself. With the variable unset the test
        // ends here without writing a file.
        for (const Look& look : kLooks) {
            set_look(look);
            redraw();
            // Spaces in the look's name become hyphens, so a name such as "a b" would be saved as
            // kit-builders-a-b.png.
            tfw::testing::render(*window, 1)
                .save(QString("%1/kit-builders-%2.png").arg(out, QString(look.name).replace(' ', '-')));
        }
    }
}

}  // namespace
}  // namespace tamvex::testing
