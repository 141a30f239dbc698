// The texts of the views in the real main window that name no line of their own: each takes a line
// 1.4 times its own size, not the window's line of its 15 px texts; texts that name one keep it.
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "client/ui/settings_fixture.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using vdrm_test::Json;

constexpr std::int64_t kGeneral = 100, kMemes = 101;

// An emptied channel, a role icon, a server invite and a dead one in the general channel, no sticker
// packs and no GIF key: every large text has a view that shows it.
void seed(vdrm_test::Model& m) {
    m.messages[kMemes].clear();
    m.servers[0]["roles"][0]["icon"] = "🛡️";
    m.invites.push_back(Json{{"code", "JoinMe42"},
                             {"server_id", 2},
                             {"max_uses", 0},
                             {"uses", 0},
                             {"expires_at", nullptr},
                             {"inviter", m.user_brief("100000000000000002")}});
    const Json& last = m.messages[kGeneral].back();
    Json invites = last;
    invites["id"] = m.next_message_id++;
    invites["content"] =
        "Залетай: tamvex-vendrimoor://invite/JoinMe42 и старая tamvex-vendrimoor://invite/Gone0000";
    invites["attachments"] = Json::array();
    invites["created_at"] = last["created_at"].get<std::int64_t>() + 60'000;
    m.messages[kGeneral].push_back(std::move(invites));
    m.sticker_packs.clear();
    m.gif_key = false;
}

// A text of a view with its size and each of its lines' height (0: 1.4 times the size).
struct Title {
    const char* scope;
    const char* shows;
    float size;
    float line = 0;
};
struct Box {
    const char* id;
    float h;
};
// A view in a window of its own, with texts and boxes of free height to hold to their sizes.
struct View {
    const char* name;
    std::function<void()> open;
    std::vector<Title> titles;
    std::vector<Box> boxes = {};
};

class TitleLines : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        server.with_model(seed);
    }
    // The first text under the element that shows exactly this.
    const tfw::Node* text_node(std::string_view scope, std::string_view shows) {
        std::function<const tfw::Node*(const tfw::Node*)> walk = [&](const tfw::Node* n) -> const tfw::Node* {
            if (n->kind == tfw::Kind::Text && n->text == shows) return n;
            for (const tfw::Node* c = n->first; c; c = c->next)
                if (const tfw::Node* hit = walk(c)) return hit;
            return nullptr;
        };
        const tfw::Node* root = main ? tt::find(*main->window, scope) : nullptr;
        return root ? walk(root) : nullptr;
    }
    void open_channel_loaded(std::int64_t id) {
        open_channel(*view, id);
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(id);
            return it != view->chat.histories.end() && it->second.loaded && !it->second.loading;
        }));
    }
    void open_picker(PickerTab tab) {
        open_channel_loaded(kGeneral);
        toggle_expression_picker(*view, tab, PickerAnchor::composer(),
                                 layer_memory(view->layers).composer_bounds);
        settle();
    }
    void expect_sizes(const View& v) {
        for (const Title& t : v.titles) {
            SCOPED_TRACE(t.shows);
            const tfw::Node* n = text_node(t.scope, t.shows);
            ASSERT_TRUE(n && n->block);
            EXPECT_FLOAT_EQ(n->cs->font_size, t.size);
            const int lines = n->block->line_count();
            ASSERT_GE(lines, 1);
            EXPECT_NEAR(n->h, (t.line > 0 ? t.line : t.size * 1.4f) * lines, 0.01f) << lines << " lines";
        }
        for (const Box& b : v.boxes)
            EXPECT_NEAR(tt::bounds(*main->window, b.id).height(), b.h, 0.01f) << b.id;
    }
};

TEST_F(TitleLines, EveryLargeTextKeepsALineOfItsOwnSize) {
    // Signed in from the third view on.
    const auto section = [&](SettingsSection s) {
        return [&, s] {
            open_settings(*view, s);
            settle();
        };
    };
    const View views[] = {
        {"sign-in with its code",
         [&] {
             std::filesystem::remove(data_dir / "session-native.json");
             open_main_window();
             ASSERT_TRUE(wait([&] { return shown("login-card"); }));
             view->session.login_state = {.code = "ABCD-1234", .in_progress = true};
             view->notify();
             settle();
         },
         {{"login-card", "Tamvex Vendrimoor", 24}, {"login-code", "ABCD-1234", 18}}},
        {"loading",
         [&] {
             ASSERT_TRUE(save_demo_session());
             server.inject_fault("GET", std::string(kApi) + "/state", {.status = 500});
             open_main_window();
             ASSERT_TRUE(wait([&] { return view->session.loading_error.has_value(); }));
         },
         {{"loading-body", "Tamvex Vendrimoor", 20.8f}}},
        {"a server without a channel",
         [&] {
             view->servers.current_server = 1;
             view->servers.current_channel.reset();
             view->notify();
             settle();
         },
         {{"chat-placeholder", "Выбери текстовый канал", 20.8f}}},
        {"an empty channel", [&] { open_channel_loaded(kMemes); }, {{"chat", "Первым напиши сюда", 20.8f}}},
        {"invite cards",
         [&] {
             open_channel_loaded(kGeneral);
             ASSERT_TRUE(wait_framed([&] {
                 return text_node("chat", "Игровая") && text_node("chat", "Недействительное приглашение");
             }));
         },
         {{"chat", "Игровая", 15.5f}, {"chat", "Недействительное приглашение", 15.5f}}},
        {"own status popup",
         [&] {
             toggle_status_popup(*view);
             settle();
         },
         {{"status-pop", "Демо", 15.2f}}},
        {"server dialog",
         [&] {
             open_add_server_dialog(*view);
             settle();
         },
         {{"dlg", "Добавить сервер", 18}, {"so-create", "Создать свой сервер", 15.2f}}},
        {"GIFs without a key",
         [&] {
             open_picker(PickerTab::Gif);
             ASSERT_TRUE(wait_framed([&] { return shown("xp-gif-nokey"); }));
         },
         {{"xp-gif-nokey", "🎞️", 34}}},
        {"no sticker packs",
         [&] {
             open_picker(PickerTab::Stickers);
             ASSERT_TRUE(wait_framed([&] { return shown("xp-stk-empty"); }));
         },
         {{"xp-stk-empty", "🗂️", 34}}},
        {"server editor",
         [&] {
             open_server_editor(*view, 1, 0);
             settle();
         },
         {{"ed-content", "Обзор сервера", 20},
          {"ed-content", "Тамвекс Лаунж", 17.6f},
          {"ed-content", "ТЛ", 16.8f}}},
        {"server roles",
         [&] {
             open_server_editor(*view, 1, 1);
             select_role(*view, 1);
             settle();
         },
         {{"ed-content", "Роли", 20},
          {"role-pane-col", "🛡️ Модератор", 17},
          {"role-icon", "🛡️", 24}}},
        {"settings: profile", section(SettingsSection::Profile), {{"set-pv-name", "Демо", 20}}},
        {"settings: security", section(SettingsSection::Security), {{"security-title", "Безопасность", 26}}},
        {"settings: market",
         section(SettingsSection::Market),
         {{"set-content", "Маркет", 26}, {"set-content", "Аниме", 20}}},
        {"settings: stickers", section(SettingsSection::Stickers), {{"set-content", "Стикеры", 25}}},
    };
    for (std::size_t i = 0; i < std::size(views); ++i) {
        const View& v = views[i];
        SCOPED_TRACE(v.name);
        if (i >= 2) open_signed_in();
        v.open();
        expect_sizes(v);
        main.reset();
        server.clear_faults();
    }
}

// Small texts in boxes of free height get their tighter lines, and so do the boxes.
TEST_F(TitleLines, SmallTextsTakeALineOfTheirOwnSizeAndNamedLinesHold) {
    const View views[] = {
        {"settings: notifications",
         [&] {
             open_settings(*view, SettingsSection::Notifications);
             settle();
         },
         {{"ntf-master", "Уведомления включены", 14.4f},
          {"ntf-master", "Главный выключатель: гасит все звуки и всплывашки сразу", 11.7f},
          {"set-content",
           "Каждый пункт отключается отдельно: звук и всплывающее уведомление. "
           "Счётчики непрочитанного работают всегда.",
           13, 19.5f}},
         // Padding 11 above and below, a 1 px border, the title's line and the description's.
         {{"ntf-master", 22 + 2 + (14.4f + 11.7f) * 1.4f}}},
        {"emoji picker",
         [&] { open_picker(PickerTab::Emoji); },
         {{"xp-tab-0", "GIF", 13}},
         // Padding 8 above and 7 below and a 2 px underline round the label's line.
         {{"xp-tab-0", 8 + 7 + 2 + 13 * 1.4f}}},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        open_signed_in();
        v.open();
        expect_sizes(v);
        main.reset();
    }
}

}  // namespace
}  // namespace tamvex::testing
