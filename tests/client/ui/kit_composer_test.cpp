// Message action buttons, picker buttons and the composer's context bar, built in an
// offscreen window and driven through the window's own events.
#include "client/ui/kit_looks.h"
#include "client/ui/view_fixture.h"

#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "tfw/input.h"
#include "ui/kit/composer_widgets.h"
#include "ui/kit/tooltips.h"

#include <optional>
#include <vector>

namespace tamvex::testing {
namespace {

using ui::PickerTab;

// reset_look() runs while the base fixture is still up. The base TearDown comes last.
class ComposerKit : public ViewFixture {
  protected:
    void TearDown() override {
        reset_look();
        ViewFixture::TearDown();
    }
    // Takes the button's first child as its icon, with no null check, so the id must be on screen.
    // The reference points into the node tree, so the tests call this anew after each settle().
    const tfw::Style& icon_of(std::string_view id) { return *find(id)->first->cs; }
    std::uint32_t argb(tfw::Hsla c) { return tfw::to_argb(c); }
};

// Two of the buttons share the prefix "act-del" and differ only in the message number. A hover
// keyed by the prefix alone would light both of them.
TEST_F(ComposerKit, HoveringAnActionButtonLightsOnlyItsOwnIcon) {
    show([](AppView&, tfw::Window&) {
        return tfw::div("bar").row().gap(4).padding(10)
            .child(ui::message_action_button(42, "act-edit", "pencil", false, ui::tip::kEdit))
            .child(ui::message_action_button(42, "act-del", "trash", true, ui::tip::kDelete))
            .child(ui::message_action_button(43, "act-del", "trash", true, ui::tip::kDelete));
    });
    const Palette& pal = palette();
    // The group name carries the message number as well, which keeps the hover of message 42 apart
    // from that of 43.
    EXPECT_EQ(find("act-del-42")->group, "act-del-42");
    EXPECT_EQ(bounds("act-del-42").size(), QSizeF(32, 30));
    tfw::testing::hover(*window, "act-del-42");
    settle();
    EXPECT_EQ(argb(icon_of("act-del-42").color), 0xFFFFFFFFu);
    // The button built with true turns solid red under a white icon. The one built with false gets
    // only an 18% accent tint and the normal text colour.
    EXPECT_EQ(argb(style("act-del-42").bg.a), argb(rgb(0xD92D3F)));
    EXPECT_EQ(argb(icon_of("act-del-43").color), argb(pal.fg_muted));
    EXPECT_EQ(argb(icon_of("act-edit-42").color), argb(pal.fg_muted));
    EXPECT_EQ(style("act-del-43").bg.kind, tfw::Background::None);
    tfw::testing::hover(*window, "act-edit-42");
    settle();
    EXPECT_EQ(argb(icon_of("act-edit-42").color), argb(pal.fg));
    EXPECT_EQ(argb(style("act-edit-42").bg.a), argb(with_alpha(pal.accent, 0.18f)));
    // The pointer has moved on to the edit button, so the delete icon has to fall back to muted.
    EXPECT_EQ(argb(icon_of("act-del-42").color), argb(pal.fg_muted));
}

TEST_F(ComposerKit, APickerButtonIsActiveOnlyForItsOwnTabFromTheComposer) {
    // The builder captures both variables by reference and reads current on each run, so setting
    // it and calling redraw() is enough to switch the active tab.
    std::optional<PickerTab> current;
    std::vector<PickerTab> toggled;
    show([&](AppView&, tfw::Window&) {
        const auto toggle = [&](PickerTab t) { toggled.push_back(t); };
        return tfw::div("row").row().padding(10)
            .child(ui::composer_picker_button(current, "xp-gif", PickerTab::Gif, "GIF", toggle))
            .child(ui::composer_picker_button(current, "xp-stk", PickerTab::Stickers, "Стикеры", toggle))
            .child(ui::composer_picker_button(current, "xp-emo", PickerTab::Emoji, "Эмодзи", toggle));
    });
    const Palette& pal = palette();
    struct Case {
        std::optional<PickerTab> current;
        const char* active;  // none when null
    };
    // No tab comes first, then two different ones. Going from Emoji to Gif also shows that the
    // button lit before goes out.
    const Case cases[] = {{std::nullopt, nullptr}, {PickerTab::Emoji, "xp-emo"}, {PickerTab::Gif, "xp-gif"}};
    for (const Case& c : cases) {
        current = c.current;
        redraw();
        for (const char* id : {"xp-gif", "xp-stk", "xp-emo"}) {
            // The null test must stay first: building a string_view from a null pointer is
            // undefined behaviour.
            const bool on = c.active && std::string_view(c.active) == id;
            const tfw::Node* content = find(id)->first;
            EXPECT_EQ(argb(content->cs->color), argb(on ? pal.accent : pal.fg_muted)) << id;
            EXPECT_EQ(style(id).bg.kind, on ? tfw::Background::Solid : tfw::Background::None) << id;
            if (on) {
                EXPECT_EQ(argb(style(id).bg.a), argb(with_alpha(pal.accent, 0.12f))) << id;
            }
        }
    }
    // The GIF button holds a bordered badge, no icon.
    const tfw::Node* badge = find("xp-gif")->first;
    EXPECT_EQ(badge->kind, tfw::Kind::Div);
    EXPECT_EQ(badge->cs->border_w, (tfw::Edges{2, 2, 2, 2}));
    EXPECT_EQ(text("xp-gif"), "GIF");
    EXPECT_EQ(find("xp-emo")->first->kind, tfw::Kind::Svg);
    // current is still Gif from the last case, and the callback never changes it. A click on the
    // active button therefore reports its tab just like a click on an inactive one.
    click("xp-stk");
    click("xp-gif");
    EXPECT_EQ(toggled, (std::vector<PickerTab>{PickerTab::Stickers, PickerTab::Gif}));
}

TEST_F(ComposerKit, TheContextBarHasNoBottomBorderAndItsStripeCoversTheCorner) {
    app->chat.reply_to = ReplyTarget{7, "Аня"};
    show([](AppView& app, tfw::Window&) {
        return tfw::div("pane").padding(40).col().child(
            ui::composer_context_bar("reply-bar")
                .when(app.chat.reply_to.has_value(), [](tfw::Element& e) { e.child(tfw::text("Ответ")); })
                .child(tfw::div("reply-cancel").size(20).on_click([&app](tfw::ClickEvent&) { cancel_reply(app); })));
    });
    // The third edge is the bottom one.
    EXPECT_EQ(style("reply-bar").border_w, (tfw::Edges{1, 1, 0, 1}));
    const QRectF bar = bounds("reply-bar");
    // The bar puts its stripe in before the caller's children, so it is the first child even with
    // a label and a cancel button added.
    const tfw::Node* stripe = find("reply-bar")->first;
    // Placed against the inside of the border: one pixel out covers the top and left borders.
    EXPECT_EQ(stripe->rect().topLeft(), bar.topLeft());
    EXPECT_EQ(stripe->w, 3);
    // With no bottom border, the inside of the bar ends where the bar itself does, so the stripe
    // needs no extra pixel here.
    EXPECT_EQ(stripe->rect().bottom(), bar.bottom());
    click("reply-cancel");
    EXPECT_FALSE(app->chat.reply_to.has_value());
}

}  // namespace
}  // namespace tamvex::testing
