// tamvex-shot: opens the real main window against a running server, brings it into a named state
// and writes a PNG of it. Driven by scripts/shot, which starts the server and Xvfb.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/security/commands.h"
#include "app/security/state.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/state.h"
#include "app/social/friend_requests.h"
#include "app/social/prompts.h"
#include "app/stickers/commands.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "diagnostics/diagnostics.h"
#include "main/entry.h"
#include "net/data_dir.h"
#include "net/session_file.h"
#include "program_paths.h"
#include "stream_shots.h"
#include "tasks/qt_scheduler.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/assets.h"
#include "theme/kit_theme.h"
#include "theme/theme_state.h"
#include "ui/chat/chat_view.h"
#include "ui/main_window.h"
#include "ui/menus/context_menu.h"
#include "ui/nav/nav_menus.h"
#include "ui/servers/server_dialogs.h"
#include "ui/voice/voice_stage.h"
#include "ui/window_options.h"
#include "youtube/web_player_loader.h"

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace tamvex;

struct ShotOptions {
    std::string out;
    int width = 1280, height = 800;
    std::string theme = "dark";
    std::optional<std::int64_t> server, channel;
    std::string open;
    bool sign_in = false;
    std::string token, tid = "100000000000000001", login = "demo";
    int settle_ms = 1200;
    int timeout_s = 20;
    std::optional<QPoint> pointer;  // where the mouse rests when the picture is taken
    std::string scroll_id;          // a scroll container moved before the picture, by `scroll_px`
    float scroll_px = 0;
    int tabs = 0;  // Tab presses before the picture, to look at the focus ring
};

struct Theme {
    UiStyle style;
    bool dark;
};
const std::map<std::string, Theme> kThemes = {{"dark", {UiStyle::Default, true}},
                                              {"light", {UiStyle::Default, false}},
                                              {"anime", {UiStyle::Anime, true}},
                                              {"ascii", {UiStyle::Ascii, true}},
                                              {"pixel", {UiStyle::Pixel, true}}};

// The message menu of the open channel's newest message, right-clicked 40 px above the bottom, once
// the channel's page has landed.
void open_menu_when_loaded(AppView& app, int tries) {
    const auto channel = app.servers.current_channel;
    const auto h = channel ? app.chat.histories.find(*channel) : app.chat.histories.end();
    if (h != app.chat.histories.end() && !h->second.messages.empty()) {
        open_message_menu(app, *channel, h->second.messages.back().id, 520, 760, std::nullopt);
        return;
    }
    if (tries < 60) QTimer::singleShot(50, [&app, tries] { open_menu_when_loaded(app, tries + 1); });
}

const ChannelHistory* open_history(AppView& app) {
    if (!app.servers.current_channel) return nullptr;
    auto it = app.chat.histories.find(*app.servers.current_channel);
    return it == app.chat.histories.end() ? nullptr : &it->second;
}

const Message* last_message(AppView& app) {
    const ChannelHistory* h = open_history(app);
    return h && !h->messages.empty() ? &h->messages.back() : nullptr;
}

// Runs `open` on the newest message of the open channel once its page has come (up to 3 s).
void with_last_message(AppView& app, std::function<void(AppView&, const Message&)> open, int tries = 30) {
    if (const Message* m = last_message(app)) {
        open(app, *m);
        app.notify();
    } else if (tries > 0) {
        QTimer::singleShot(
            100, [&app, open = std::move(open), tries] { with_last_message(app, open, tries - 1); });
    }
}

// Three link cards under two messages of the open channel (a server invite, a dead invite and a
// video), their previews already in the caches; kept there against the channel's refreshes. With
// `player`, the video's player is open and enlarged.
enum class PlayerShot { None, Inline, Expanded, UnderPopup };

void show_embeds(AppView& app, PlayerShot player) {
    auto seed = [&app, player] {
        const auto channel = app.servers.current_channel;
        if (!channel) return;
        auto h = app.chat.histories.find(*channel);
        if (h == app.chat.histories.end() || !h->second.loaded) return;
        const Instant now = app.now();
        app.servers.invite_previews["TeaClub7"] = InvitePreviewEntry{
            std::nullopt,
            Json{{"valid", true},
                 {"member", false},
                 {"server", {{"id", 77}, {"name", "Клуб любителей чая"}, {"online", 12}, {"members", 148}}}},
            now, false};
        app.chat.embeds.thumbnail_origin =
            app.session.api.base_url();  // the card's picture from the local server
        app.chat.embeds.embed_origin = app.session.api.base_url();  // and the player's stand-in video
        app.chat.embeds.youtube_meta["dQw4w9WgXcQ"] = YoutubeMetaEntry{
            Json{{"ok", true}, {"title", "Как заварить пуэр: подробный разбор"}, {"author", "Чайная лавка"}},
            now, false};
        const std::int64_t base = h->second.messages.empty() ? 1 : h->second.messages.back().id;
        bool added = false;
        for (const Message& m : h->second.messages)
            added = added || m.content.find("TeaClub7") != std::string::npos;
        if (!added) {
            Message m;
            m.id = base + 1;
            m.channel_id = *channel;
            m.author = "100000000000000002";
            m.login = "alice";
            m.display = "Алиса";
            m.created_at = h->second.messages.empty() ? 0 : h->second.messages.back().created_at + 60'000;
            m.content =
                "Залетай к нам: tamvex-vendrimoor://invite/TeaClub7 и старая "
                "tamvex-vendrimoor://invite/Gone0000";
            upsert_message(h->second, m);
            m.id = base + 2;
            m.created_at += 60'000;
            m.content = "А вот видео https://youtu.be/dQw4w9WgXcQ?t=42";
            upsert_message(h->second, m);
            if (player != PlayerShot::None) {
                open_youtube_player(app, "dQw4w9WgXcQ", 42, false, std::uint64_t(base + 2) << 4);
                if (player != PlayerShot::Inline) toggle_youtube_player_expanded(app);
                if (player == PlayerShot::UnderPopup)
                    open_layer(app.layers, QuickReactions{{640, 300, 30, 26}, *channel, base + 2});
            }
        }
        app.notify();
    };
    auto* feed = new QTimer(QCoreApplication::instance());
    QObject::connect(feed, &QTimer::timeout, seed);
    feed->start(60);
    seed();
}

// The picker once the composer was laid out and the channel's page came; its GIFs from the local server.
// The composer answering a message while a file goes up.
void reply_while_uploading(AppView& app) {
    if (!app.servers.current_channel) return;
    app.chat.reply_to = ReplyTarget{1, "Алиса"};
    app.chat.pending_sends.push_back(PendingSend{"закат.png", std::make_shared<bool>(false), 1,
                                                 *app.servers.current_channel, SendPhase::Scanning});
}

void open_picker_later(AppView& app, PickerTab tab, bool reaction) {
    app.chat.gif_media_host = app.session.api.base_url();
    with_last_message(app, [tab, reaction](AppView& a, const Message& m) {
        if (reaction)
            toggle_expression_picker(a, tab, PickerAnchor::message(m.channel_id, m.id),
                                     AnchorBox{900, 500, 1, 1});
        else
            toggle_expression_picker(a, tab, PickerAnchor::composer(),
                                     layer_memory(a.layers).composer_bounds);
    });
}

// The security section with one of its forms, opened once the record has come (up to 3 s); `fill`
// types into the form and may submit it.
void security_form_later(AppView& app, SecurityFormRequest request,
                         std::function<void(AppView&, SecurityForm&)> fill = {}, int tries = 30) {
    SecurityState* s = security_state(app);
    if (s && s->account && !s->loading) {
        open_security_form(app, request);
        if (fill && s->form) fill(app, *s->form);
        app.notify();
    } else if (tries > 0) {
        QTimer::singleShot(100, [&app, request, fill = std::move(fill), tries] {
            security_form_later(app, request, fill, tries - 1);
        });
    }
}

void with_scan_key(AppView& app, SecurityForm&) {
    if (SecurityState* s = security_state(app); s && s->scan_config) (*s->scan_config)["vt"] = true;
}

void open_security(AppView& app, std::optional<SecurityFormRequest> request,
                   std::function<void(AppView&, SecurityForm&)> fill = {}) {
    open_settings(app, SettingsSection::Security);
    if (request) security_form_later(app, *request, std::move(fill));
}

// The profile section opened again once its fields were shown, typed in and left: the fields kept
// from the first opening show the second one's texts.
void reopen_profile_later(AppView& app) {
    open_settings(app, SettingsSection::Profile);
    QTimer::singleShot(400, [&app] {
        if (SettingsState* s = settings_state(app); s && s->display_name_input) {
            s->display_name_input->set_value("набрано и брошено");
            s->about_input->set_value("тоже брошено");
        }
        close_settings(app);
        open_settings(app, SettingsSection::Profile);
    });
}

// The section "Стикеры" with the demo's own pack open; with `editor`, a drawn picture framed in the
// sticker editor (picked through the file dialog layer, answered here).
void open_stickers_later(AppView& app, bool editor) {
    open_settings(app, SettingsSection::Stickers);
    QTimer::singleShot(500, [&app] { refresh_sticker_packs(app, 1); });
    if (!editor) return;
    QImage pic(400, 300, QImage::Format_ARGB32);
    pic.fill(Qt::transparent);
    QPainter p(&pic);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(200, 150, 140);
    g.setColorAt(0, QColor(255, 200, 80));
    g.setColorAt(1, QColor(214, 40, 57));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(200, 150), 140, 130);
    p.setBrush(QColor(40, 30, 50));
    p.drawEllipse(QPointF(150, 120), 18, 24);
    p.drawEllipse(QPointF(250, 120), 18, 24);
    p.end();
    const std::string path = (data_dir() / "shot-sticker.png").string();
    pic.save(QString::fromStdString(path));
    app.chat.pick_files = [path](const OpenFilesRequest&, FilesPicked done) {
        done(std::vector<std::string>{path});
    };
    QTimer::singleShot(1100, [&app] { add_sticker_from_image(app); });
    QTimer::singleShot(1600, [&app] {
        press_sticker_control(app, StickerControl::Outline);
        press_sticker_control(app, StickerControl::ZoomIn);
        if (StickerManagerState* s = sticker_state(app)) s->emoji_input->set_value("😺🔥");
    });
}

// The overlays and dialogs that can be opened before the picture; their views come with later work,
// so today most of them change the state only.
const std::map<std::string, std::function<void(AppView&)>>& openers() {
    static const std::map<std::string, std::function<void(AppView&)>> table = {
        {"settings", [](AppView& app) { open_settings(app, SettingsSection::Profile); }},
        {"settings-profile", [](AppView& app) { open_settings(app, SettingsSection::Profile); }},
        {"settings-profile-again", [](AppView& app) { reopen_profile_later(app); }},
        // A toast over the page's fields (it stands above the popups): a press on it is the field's.
        {"settings-profile-toast",
         [](AppView& app) {
             open_settings(app, SettingsSection::Profile);
             app.set_status_text("Профиль сохранён");
         }},
        {"settings-interface", [](AppView& app) { open_settings(app, SettingsSection::Interface); }},
        {"settings-market", [](AppView& app) { open_settings(app, SettingsSection::Market); }},
        {"settings-activity", [](AppView& app) { open_settings(app, SettingsSection::Activity); }},
        {"settings-system", [](AppView& app) { open_settings(app, SettingsSection::System); }},
        // The client starts its tester journal at start-up; the picture program only for this page.
        {"settings-tester",
         [](AppView& app) {
             start_diagnostics_journal(data_dir());
             open_settings(app, SettingsSection::Tester);
         }},
        {"settings-sound", [](AppView& app) { open_settings(app, SettingsSection::Sound); }},
        {"settings-security", [](AppView& app) { open_security(app, std::nullopt); }},
        {"settings-security-login",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::ChangeLogin},
                           [](AppView&, SecurityForm& f) { f.value->set_value("new_login"); });
         }},
        // A password typed twice apart: the form says so in the message card.
        {"settings-security-password",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::ChangePassword},
                           [](AppView& a, SecurityForm& f) {
                               f.value->set_value("Strong-pass-123");
                               f.repeat->set_value("Strong-pass-124");
                               f.current_password->set_value("Demo-password-1");
                               submit_security_form(a);
                           });
         }},
        {"settings-security-mail",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::ChangeMail},
                           [](AppView&, SecurityForm& f) { f.value->set_value("new@mail.example"); });
         }},
        {"settings-security-confirm-mail",
         [](AppView& app) {
             open_security(app,
                           SecurityFormRequest{SecurityFormKind::ConfirmMail, "mc-1", "new@mail.example"});
         }},
        {"settings-security-link",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::LinkMessenger, "TID"});
         }},
        {"settings-security-await-link",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::AwaitLink, "TID", "L7-bot"});
         }},
        {"settings-security-tfa",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::ChangeSecondFactor, "none"});
         }},
        {"settings-security-end-session",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::EndSession, "42"});
         }},
        {"settings-security-end-all",
         [](AppView& app) { open_security(app, SecurityFormRequest{SecurityFormKind::EndOtherSessions}); }},
        {"settings-security-vt-key",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::SetScanKey},
                           [](AppView&, SecurityForm& f) { f.value->set_value(std::string(64, 'f')); });
         }},
        // The demo scanner has no key: these two show as if one were set, so their buttons are drawn.
        {"settings-security-vt-remove",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::RemoveScanKey}, with_scan_key);
         }},
        {"settings-security-vt-upload",
         [](AppView& app) {
             open_security(app, SecurityFormRequest{SecurityFormKind::SetScanUpload, {}, {}, true},
                           with_scan_key);
         }},
        {"settings-notifications", [](AppView& app) { open_settings(app, SettingsSection::Notifications); }},
        {"settings-media", [](AppView& app) { open_settings(app, SettingsSection::Media); }},
        {"settings-stickers", [](AppView& app) { open_stickers_later(app, false); }},
        {"sticker-editor", [](AppView& app) { open_stickers_later(app, true); }},
        // The demo history pins nothing: the newest message is pinned first, so the panel has a row.
        {"pins",
         [](AppView& app) {
             with_last_message(app, [](AppView& a, const Message& m) {
                 if (!m.pinned_at) set_message_pinned(a, m.channel_id, m.id);
                 QTimer::singleShot(400, [&a] { toggle_pins_panel(a); });
             });
         }},
        {"members-hidden", [](AppView& app) { app.servers.member_list_visible = false; }},
        // The server settings editor of the demo's first server, on each tab, and on a channel.
        {"editor", [](AppView& app) { open_server_editor(app, 1, 0); }},
        {"editor-roles",
         [](AppView& app) {
             open_server_editor(app, 1, 1);
             select_role(app, 1);
         }},
        {"editor-role-perms",
         [](AppView& app) {
             open_server_editor(app, 1, 1);
             select_role(app, 2);
             select_role_tab(app, 1);
         }},
        {"editor-role-members",
         [](AppView& app) {
             open_server_editor(app, 1, 1);
             select_role(app, 1);
             select_role_tab(app, 2);
         }},
        {"editor-members", [](AppView& app) { open_server_editor(app, 1, 2); }},
        // One invite made first, so the table has a row.
        {"editor-invites",
         [](AppView& app) {
             open_invite_dialog(app, 1);
             QTimer::singleShot(500, [&app] {
                 close_dialog(app);
                 open_server_editor(app, 1, 3);
             });
         }},
        {"editor-channel", [](AppView& app) { open_channel_editor(app, 100); }},
        {"editor-unsaved",
         [](AppView& app) {
             open_channel_editor(app, 100);
             toggle_editor_readonly(app);
         }},
        // The same with the channel's delete confirmation over the bar.
        {"editor-unsaved-confirm",
         [](AppView& app) {
             open_channel_editor(app, 100);
             toggle_editor_readonly(app);
             editor_danger_action(app, ServerEditorState::Page::Channel, 100);
         }},
        {"message-menu", [](AppView& app) { open_menu_when_loaded(app, 0); }},
        // The message menu opened in the smallest window, which is then made the shot's size.
        {"message-menu-resized",
         [](AppView& app) {
             QWidget* top = nullptr;
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->isVisible() && (!top || w->width() * w->height() > top->width() * top->height()))
                     top = w;
             if (!top) return;
             const QSize size = top->size();
             top->resize(940, 560);
             with_last_message(app, [top, size](AppView& a, const Message& m) {
                 open_message_menu(a, m.channel_id, m.id, 420, 420, std::nullopt);
                 QTimer::singleShot(600, top, [top, size] { top->resize(size); });
             });
         }},
        // The general channel's menu, right-clicked on its row: with `--pointer` resting on that row
        // left of the menu, the row's topic tip is held back from over the menu.
        {"channel-menu",
         [](AppView& app) {
             ui::open_menu_at(app, ui::channel_context_menu(app, 100), 200, 178, "chctx", 100);
         }},
        // A menu of more rows than the window holds, right-clicked near the bottom-right corner.
        {"tall-menu",
         [](AppView& app) {
             std::vector<CtxMenuItem> rows;
             for (int i = 1; i <= 30; ++i)
                 rows.push_back(CtxMenuItem::row("diamond-o", "Роль " + std::to_string(i), [] {}));
             MenuAnchor at{MenuAnchor::Point, 0, 800, 500, 0, 0};
             ui::open_context_menu(app, std::move(rows), at, "shot", 0, kDefaultMenuWidth);
             app.notify();
         }},
        {"add-server", [](AppView& app) { open_add_server_dialog(app); }},
        {"create-server", [](AppView& app) { open_create_server_dialog(app); }},
        {"create-channel", [](AppView& app) { open_create_channel_dialog(app, 1, "text", std::nullopt); }},
        // Its category select's list, once the select has been laid out.
        {"create-channel-category",
         [](AppView& app) {
             open_create_channel_dialog(app, 1, "text", std::nullopt);
             QTimer::singleShot(300, [&app] { ui::open_dialog_select_menu(app, 0); });
         }},
        // The mention popup over the composer, as typing "@" opens it.
        {"completion",
         [](AppView& app) {
             set_composer_text_at_end(app, "@");
             update_autocomplete(app);
         }},
        {"completion-toast",
         [](AppView& app) {
             set_composer_text_at_end(app, ":smi");
             update_autocomplete(app);
             app.set_status_text("Сообщение закреплено");
         }},
        // Joined emoji in the composer's own editor, among plain words.
        {"composer-emoji",
         [](AppView& app) {
             set_composer_text_at_end(
                 app,
                 "Флаги \U0001F3F3\uFE0F\u200D\u26A7\uFE0F \U0001F3F3\uFE0F\u200D\U0001F308 "
                 "#\uFE0F\u20E3 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1F7\U0001F1FA готово");
         }},
        // A draft of several lines: the composer grown, its buttons in the middle of its height.
        {"composer-lines",
         [](AppView& app) {
             set_composer_text_at_end(app, "Первая строка\nвторая строка\nтретья строка\nчетвёртая строка");
         }},
        // A draft grown up to the toast's place while a toast shows.
        {"composer-lines-toast",
         [](AppView& app) {
             set_composer_text_at_end(app,
                                      "Первая строка\nвторая строка\nтретья строка\nчетвёртая строка\nпятая "
                                      "строка\nшестая строка\nседьмая строка");
             app.set_status_text("Сообщение закреплено");
         }},
        {"join", [](AppView& app) { parse_invite_link(app, std::nullopt); }},
        // The join dialog after a code the server does not know.
        {"join-unknown", [](AppView& app) { parse_invite_link(app, "NoSuchCode1"); }},
        {"create-category", [](AppView& app) { open_create_category_dialog(app, 1); }},
        {"topic", [](AppView& app) { open_channel_topic_dialog(app, 100); }},
        {"add-to-role", [](AppView& app) { open_role_add_members_dialog(app, 1, 2); }},
        {"invite", [](AppView& app) { open_invite_dialog(app, 1); }},
        {"member-roles", [](AppView& app) { open_member_roles_dialog(app, 1, "100000000000000003"); }},
        {"status-prompt", [](AppView& app) { open_status_prompt(app); }},
        {"bug-report",
         [](AppView& app) {
             open_bug_report_prompt(app);
             bug_report_input(app).set_value(
                 "Открываю профиль из списка участников — карточка мигает и пропадает.");
         }},
        // Alice's card as her member row opens it, once the server's members are known.
        {"profile-card",
         [](AppView& app) {
             QTimer::singleShot(400, [&app] {
                 open_profile_card(app, user_brief_by_id(app, "100000000000000002"), 1280 - 240, 120, 232,
                                   42);
             });
         }},
        {"home", [](AppView& app) { open_server_view(app, std::nullopt); }},
        // The expression picker over the composer on each tab, and for a reaction.
        {"picker-emoji", [](AppView& app) { open_picker_later(app, PickerTab::Emoji, false); }},
        {"picker-gif", [](AppView& app) { open_picker_later(app, PickerTab::Gif, false); }},
        {"picker-stickers", [](AppView& app) { open_picker_later(app, PickerTab::Stickers, false); }},
        {"picker-reaction", [](AppView& app) { open_picker_later(app, PickerTab::Emoji, true); }},
        // A toast while the picker is open: it keeps clear of the panel.
        {"picker-emoji-toast",
         [](AppView& app) {
             open_picker_later(app, PickerTab::Emoji, false);
             app.set_status_text("Сообщение закреплено");
         }},
        // The emoji tab over a draft of several lines: above the grown composer, shorter where the
        // window is small.
        {"picker-lines",
         [](AppView& app) {
             set_composer_text_at_end(app, "Первая строка\nвторая строка\nтретья строка\nчетвёртая строка");
             open_picker_later(app, PickerTab::Emoji, false);
         }},
        // Search results full of joined emoji (flags, families, professions, keycaps).
        {"picker-emoji-search",
         [](AppView& app) {
             open_picker_later(app, PickerTab::Emoji, false);
             QTimer::singleShot(600, [&app] {
                 picker_input(app).set_value(
                     std::getenv("TAMVEX_SHOT_SEARCH") ? std::getenv("TAMVEX_SHOT_SEARCH") : "флаг");
             });
         }},
        // The picker's notices: a server without the GIF key, an account without sticker packs (set
        // once the tab's own load has come).
        {"picker-gif-nokey",
         [](AppView& app) {
             open_picker_later(app, PickerTab::Gif, false);
             QTimer::singleShot(1200, [&app] {
                 app.picker.gif_items.clear();
                 app.picker.gif_no_key = true;
                 app.notify();
             });
         }},
        {"picker-stickers-empty",
         [](AppView& app) {
             open_picker_later(app, PickerTab::Stickers, false);
             QTimer::singleShot(1200, [&app] {
                 app.picker.packs.clear();
                 app.notify();
             });
         }},
        // States the demo data never comes to: the sign-in's code, the loading screen after a failed
        // load, a server without an open channel, an empty channel, the own status popup.
        {"sign-in-code",
         [](AppView& app) {
             app.session.login_state = {
                 .code = "dl_3f9a1c07e2b4d658",
                 .approve_url = "http://127.0.0.1:18480/vendrimoor/approve.html?code=dl_3f9a1c07e2b4d658",
                 .in_progress = true};
         }},
        {"loading-error",
         [](AppView& app) {
             app.session.phase = ClientPhase::Loading;
             app.session.loading_error = "HTTP 502";
         }},
        {"no-channel",
         [](AppView& app) {
             app.servers.current_server = 1;
             app.servers.current_channel.reset();
         }},
        {"empty-channel",
         [](AppView& app) {
             with_last_message(app, [](AppView& a, const Message& m) {
                 ChannelHistory& h = a.chat.histories[m.channel_id];
                 h.messages.clear();
                 ++h.revision;
             });
         }},
        {"status-popup", [](AppView& app) { toggle_status_popup(app); }},
        {"embeds", [](AppView& app) { show_embeds(app, PlayerShot::None); }},
        // The player on the server's stand-in video: enlarged, in its card, and under a popup.
        {"video-player", [](AppView& app) { show_embeds(app, PlayerShot::Expanded); }},
        {"video-player-inline", [](AppView& app) { show_embeds(app, PlayerShot::Inline); }},
        {"video-player-popup", [](AppView& app) { show_embeds(app, PlayerShot::UnderPopup); }},
        // The composer answering a message while a file goes up, and the chat search.
        {"reply-upload", [](AppView& app) { reply_while_uploading(app); }},
        // The composer editing the channel's last message.
        {"edit",
         [](AppView& app) {
             with_last_message(
                 app, [](AppView& a, const Message& m) { begin_edit_message(a, m.channel_id, m.id); });
         }},
        // The same with a toast: it stands over the bars.
        {"reply-upload-toast",
         [](AppView& app) {
             reply_while_uploading(app);
             app.set_status_text("Сообщение закреплено");
         }},
        {"chat-search",
         [](AppView& app) {
             app.chat.chat_search_query = "привет";
             chat_search_input(app).set_value("привет");
         }},
        {"confirm",
         [](AppView& app) {
             with_last_message(
                 app, [](AppView& a, const Message& m) { confirm_delete_messages(a, m.channel_id, {m.id}); });
         }},
        {"forward",
         [](AppView& app) {
             with_last_message(
                 app, [](AppView& a, const Message& m) { open_forward_dialog(a, m.channel_id, {m.id}); });
         }},
        // A forward that failed: the dialog stays open, its error in the toast.
        {"forward-failed",
         [](AppView& app) {
             with_last_message(
                 app, [](AppView& a, const Message& m) { open_forward_dialog(a, m.channel_id, {m.id}); });
             app.set_status_text("no such message to forward (404)");
         }},
        // The forward dialog over a draft: the composer's text drawn under the dim backdrop.
        {"forward-draft",
         [](AppView& app) {
             set_composer_text_at_end(app, "черновик под диалогом пересылки");
             with_last_message(
                 app, [](AppView& a, const Message& m) { open_forward_dialog(a, m.channel_id, {m.id}); });
         }},
        {"lightbox",
         [](AppView& app) {
             // The newest picture of the open channel, else the demo avatar.
             const ChannelHistory* h = open_history(app);
             if (h)
                 for (auto it = h->messages.rbegin(); it != h->messages.rend(); ++it)
                     for (const MessageAttachment& a : it->attachments)
                         if (a.ext == "png" || a.ext == "jpg" || a.ext == "gif" || a.ext == "webp")
                             return open_lightbox(app, app.session.api.file_url(a.file));
             if (!app.session.me.avatar.empty()) open_lightbox(app, app.session.me.avatar);
         }},
        // The lightbox of a picture its menu has just saved: the toast stands under its backdrop.
        {"lightbox-saved",
         [](AppView& app) {
             openers().at("lightbox")(app);
             app.set_status_text("Сохранено: /home/demo/Загрузки/tamvex-закат.png");
         }},
        // A voice channel of four (one speaking, one sharing its screen) seen from outside, with the
        // connection popup open.
        {"voice-stage",
         [](AppView& app) {
             static constexpr std::int64_t kVoice = 102;
             std::vector<VoiceMember> members;
             const char* people[][2] = {{"100000000000000002", "Алиса"},
                                        {"100000000000000003", "Борис"},
                                        {"100000000000000004", "Вера"},
                                        {"100000000000000005", "Глеб"}};
             for (std::uint32_t i = 0; i < 4; ++i) {
                 VoiceMember m;
                 m.user.tid = people[i][0];
                 m.user.login = people[i][0];
                 m.user.display = people[i][1];
                 m.stream_id = 2000 + i;
                 m.muted = i == 3;
                 members.push_back(m);
             }
             auto seed = [&app, members] {
                 // A state reload replaces the channel's list with the server's: put ours back.
                 if (app.voice.voice_states[kVoice].size() != members.size())
                     app.voice.voice_states[kVoice] = members;
                 app.voice.streams[3001] = Json{
                     {"id", 3001}, {"channel_id", kVoice}, {"tid", "100000000000000003"}, {"viewers", 2}};
                 app.servers.current_channel = kVoice;
                 app.voice.connection_popup_open = 1;
                 // Where the sidebar's connection indicator stands once joined: above the own-user box.
                 layer_memory(app.layers).sidebar_popups.info_x = 80;
                 layer_memory(app.layers).sidebar_popups.info_y = 740;
                 // The speaking member keeps reporting a level, as the voice events do.
                 set_speaking_level(app, kVoice, "100000000000000002", 0.5f);
                 app.notify();
             };
             auto* feed = new QTimer(QCoreApplication::instance());
             QObject::connect(feed, &QTimer::timeout, seed);
             feed->start(60);
             seed();
         }},
        // The same channel joined, the call confirmed: the sidebar's call panel with its share button.
        {"voice-joined",
         [](AppView& app) {
             openers().at("voice-stage")(app);
             auto* feed = new QTimer(QCoreApplication::instance());
             QObject::connect(feed, &QTimer::timeout, [&app] {
                 app.voice.voice_channel = 102;
                 app.voice.voice_session = 1;
                 app.notify();
             });
             feed->start(60);
         }},
        // The same call with the connection popup closed: the sidebar's member rows, one speaking.
        {"voice-speaking",
         [](AppView& app) {
             openers().at("voice-joined")(app);
             auto* feed = new QTimer(QCoreApplication::instance());
             QObject::connect(feed, &QTimer::timeout, [&app] {
                 app.voice.connection_popup_open = 0;
                 app.notify();
             });
             feed->start(60);
         }},
        // The same channel with the members' volume mixer open.
        {"voice-mixer",
         [](AppView& app) {
             openers().at("voice-joined")(app);
             QTimer::singleShot(800, [&app] {
                 app.voice.connection_popup_open = 0;
                 toggle_voice_mixer(app);
             });
         }},
        // The same channel with the menu of its speaking member open on the stage.
        {"voice-member-menu",
         [](AppView& app) {
             openers().at("voice-stage")(app);
             QTimer::singleShot(800, [&app] {
                 ui::open_voice_user_menu(
                     app, UserBrief{"100000000000000002", "100000000000000002", "", "Алиса", ""}, 520, 260);
             });
         }},
    };
    static const auto all = shot::with_stream_openers(table);
    return all;
}

template <class Map>
std::string names_of(const Map& m) {
    std::string out;
    for (const auto& [k, v] : m) out += (out.empty() ? "" : ", ") + k;
    return out;
}

int usage(const std::string& why) {
    std::cerr << "shot: " << why << "\n"
              << "usage: tamvex-shot OUT.png [--size WxH] [--theme " << names_of(kThemes)
              << "] [--server ID] [--channel ID] [--open " << names_of(openers())
              << "] [--sign-in] [--tid U --login L] [--settle MS] [--pointer X,Y] [--scroll ID=PX] [--tab N]\n";
    return 2;
}

std::optional<std::int64_t> number(const std::string& s) {
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end) return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    ShotOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--size") {
            auto v = value();
            if (!v || std::sscanf(v->c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 100 ||
                o.height < 100)
                return usage("--size takes WxH, each at least 100");
        } else if (a == "--theme") {
            auto v = value();
            if (!v || !kThemes.contains(*v)) return usage("unknown theme \"" + v.value_or("") + "\"");
            o.theme = *v;
        } else if (a == "--server" || a == "--channel") {
            auto v = value();
            auto n = v ? number(*v) : std::nullopt;
            if (!n) return usage(a + " takes a numeric id");
            (a == "--server" ? o.server : o.channel) = *n;
        } else if (a == "--open") {
            auto v = value();
            if (!v || !openers().contains(*v))
                return usage("unknown overlay or dialog \"" + v.value_or("") + "\"");
            o.open = *v;
        } else if (a == "--sign-in") {
            o.sign_in = true;
        } else if (a == "--tid" || a == "--login") {
            auto v = value();
            if (!v) return usage(a + " takes a value");
            (a == "--tid" ? o.tid : o.login) = *v;
        } else if (a == "--settle") {
            auto v = value();
            auto n = v ? number(*v) : std::nullopt;
            if (!n || *n < 0) return usage("--settle takes milliseconds");
            o.settle_ms = static_cast<int>(*n);
        } else if (a == "--pointer") {
            auto v = value();
            int x = 0, y = 0;
            if (!v || std::sscanf(v->c_str(), "%d,%d", &x, &y) != 2) return usage("--pointer takes X,Y");
            o.pointer = QPoint(x, y);
        } else if (a == "--scroll") {
            auto v = value();
            const auto eq = v ? v->rfind('=') : std::string::npos;
            auto n = eq != std::string::npos ? number(v->substr(eq + 1)) : std::nullopt;
            if (!n || eq == 0) return usage("--scroll takes ID=PX");
            o.scroll_id = v->substr(0, eq);
            o.scroll_px = static_cast<float>(*n);
        } else if (a == "--tab") {
            auto v = value();
            auto n = v ? number(*v) : std::nullopt;
            if (!n || *n < 0) return usage("--tab takes a count");
            o.tabs = static_cast<int>(*n);
        } else if (!a.starts_with("--") && o.out.empty()) {
            o.out = a;
        } else {
            return usage("unknown option \"" + a + "\"");
        }
    }
    if (o.out.empty()) return usage("no output file");
    // The session token comes through the environment, never the command line (which others can read).
    if (const char* t = std::getenv("TAMVEX_SHOT_TOKEN")) o.token = t;
    if (!o.sign_in && o.token.empty())
        return usage("the main phase needs TAMVEX_SHOT_TOKEN (or take --sign-in)");

    QApplication app(argc, argv);
    register_builtin_assets();
    QtScheduler scheduler;
    set_ui_scheduler(&scheduler);
    tfw::Kit::instance().set_mode(true);
    apply_kit_theme();
    const Theme theme = kThemes.at(o.theme);
    auto apply_theme = [&] {
        theme_state().ui_style = static_cast<std::uint8_t>(theme.style);
        theme_state().dark = theme.dark;
        apply_kit_theme();
    };
    apply_theme();

    std::optional<QRect> display;
    if (QScreen* s = QGuiApplication::primaryScreen()) display = s->geometry();
    tfw::WindowOptions options = ui::main_window_options(display, false);
    options.bounds = QRect(options.bounds.topLeft(), QSize(o.width, o.height));
    options.min_size =
        QSize(std::min(o.width, options.min_size.width()), std::min(o.height, options.min_size.height()));
    auto cell = std::make_shared<QPointer<QWidget>>();
    auto main = ui::build_main_window_root(
        options, desktop_environment([cell]() -> QWidget* { return cell->data(); }));
    if (!main || !main->window || !main->app) {
        std::cerr << "shot: the main window could not be opened\n";
        return 1;
    }
    *cell = main->window->widget();
    AppView& view = *main->app;
    // The player as the client makes it; its engine's own sandbox cannot start as root.
    set_web_player_module(TAMVEX_WEB_PLAYER_MODULE);
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-background-networking --disable-component-update --no-pings");
    view.chat.embeds.make_player_host = web_player_factory(main->window->widget());
    if (!o.sign_in) resume_session(view, AuthSession{o.token, o.login, o.tid});

    int code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
    bool arranged = false;
    QTimer poll;
    auto fail = [&](const std::string& why) {
        std::cerr << "shot: " << why << "\n";
        code = 1;
        app.quit();
    };
    auto take = [&] {
        apply_theme();
        if (!o.scroll_id.empty()) {
            tfw::Node* box = main->window->find(o.scroll_id);
            if (!box) return fail("no scroll container " + o.scroll_id);
            // A virtual list keeps its place by a row, not by an offset: it moves by the pixels.
            if (box->kind == tfw::Kind::List && box->list)
                box->list->state->scroll_by(o.scroll_px);
            else
                main->window->set_scroll(o.scroll_id, o.scroll_px);
        }
        if (o.pointer) {
            // A move onto the canvas under that point, as the mouse gives it.
            QWidget* top = main->window->widget();
            QWidget* under = top->childAt(*o.pointer);
            QWidget* target = under ? under : top;
            const QPointF local = target->mapFrom(top, QPointF(*o.pointer));
            QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(target, &move);
        }
        for (int i = 0; i < o.tabs; ++i) {
            // To whatever has the keys, as the keyboard gives it.
            QWidget* to = QApplication::focusWidget();
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
            QApplication::sendEvent(to ? to : main->window->widget(), &tab);
            main->window->flush();
        }
        main->window->notify();
        // A resting pointer shows its tooltip, as it does for a user, once the window's delay passed.
        const int rest = o.pointer ? int(main->window->options().tooltip_delay_ms) + 200 : 200;
        QTimer::singleShot(rest, [&] {
            QWidget* target = shot::stream_shot_window();
            const QImage picture = (target ? target : main->window->widget())->grab().toImage();
            if (picture.isNull() || !picture.save(QString::fromStdString(o.out), "PNG"))
                return fail("could not write " + o.out);
            std::cout << "shot: " << o.out << " " << picture.width() << "x" << picture.height() << "\n";
            app.quit();
        });
    };
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (std::chrono::steady_clock::now() > deadline) {
            poll.stop();
            return fail("the window did not reach the asked state in time");
        }
        const ClientPhase want = o.sign_in ? ClientPhase::Login : ClientPhase::Main;
        if (view.session.phase != want || arranged) return;
        arranged = true;
        poll.stop();
        if (o.server) {
            if (!view.servers.find_server(*o.server)) return fail("no server " + std::to_string(*o.server));
            open_server_view(view, *o.server);
        }
        if (o.channel) {
            if (!view.servers.find_channel(*o.channel).channel)
                return fail("no channel " + std::to_string(*o.channel));
            open_channel(view, *o.channel);
        }
        if (!o.open.empty()) openers().at(o.open)(view);
        view.notify();
        QTimer::singleShot(o.settle_ms, take);
    });
    poll.start(50);
    app.exec();
    main.reset();
    set_ui_scheduler(nullptr);
    return code;
}
