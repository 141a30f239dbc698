// The live suite: what a user sees of the real client program, in real time. Each scenario acts
// through the X server only, then waits, with no further input, for its final picture and for the
// window to rest; it prints the time against its animation's time and 150 ms ("LATE" past it), and
// fails when the picture has not come 2 s after that, or the window never rests. The scenarios come
// in groups, each in a client of its own from its sign-in on (a ctest of its own, run alone or beside
// the others): within a group they follow each other as a user's actions do, each starting where the
// one before it left the window.
#include "live_harness.h"

#include "client/voice/private_pulse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace live;
using namespace std::chrono_literals;
using vdrm_test::Json;

// The animations' own times at the default speed that only these scenarios wait for.
constexpr double kPanel = 200;
// The GIF tab's first pictures are decoded off the UI thread and drawn as each comes.
constexpr double kPictures = 400;

namespace demo = vdrm_test::demo;

struct Scenario {
    const char* name;
    double within;  // the animation's time: the picture must be final by this plus kSlack
    std::function<void(Live&)> act;
    std::function<bool(const Picture&)> done;
    std::function<void(Live&)> check = {};  // on the final picture (pixels and the like)
    // What the time counts from, when not the end of the action (a message sent: its arrival).
    std::function<double(Live&, double acted)> since = {};
    // How long the window must then draw nothing; 0 for a picture that keeps moving (typing dots).
    double quiet = 250;
};

// When the first request to the path since the action reached the server (or the action's end):
// what it brings must be drawn whole from then on.
double arrived(Live& l, std::string_view path_prefix, double acted, std::string_view method = "") {
    const std::string path = std::string(vdrm_test::kApi) + std::string(path_prefix);
    for (int i = 0; i < 200; ++i) {
        for (const auto& r : l.server.requests_to(path))
            if (method.empty() || r.method == method) {
                const double at = std::chrono::duration<double, std::milli>(r.at.time_since_epoch()).count();
                if (at >= acted - 1000) return at;
            }
        std::this_thread::sleep_for(5ms);
    }
    return acted;
}
// The last request the action led to, once the client asks for nothing more for 100 ms: what
// the answers bring (a tab's pictures) must be drawn from then on.
double last_request(Live& l, double acted) {
    double last = acted;
    for (double quiet_since = steady_ms(); steady_ms() - quiet_since < 100;) {
        for (const auto& r : l.server.requests()) {
            const double at = std::chrono::duration<double, std::milli>(r.at.time_since_epoch()).count();
            if (at > last) last = at, quiet_since = steady_ms();
        }
        std::this_thread::sleep_for(5ms);
    }
    return last;
}
// A post of the own message reached the server.
double post_arrived(Live& l, double acted) {
    return arrived(l, "/channels/" + std::to_string(demo::kGeneral) + "/messages", acted, "POST");
}

// A message text drawn whole: at full opacity, at the place of another message's text (one comes
// in at a time, so the other is at rest).
bool row_at_rest(const Picture& p, std::string_view text) {
    const Item* row = p.text(text);
    const Item* other = nullptr;
    for (const Item& i : p.items)
        if (i.kind == 't' && i.id.starts_with("msgsel-") && i.text != text && i.opacity >= 0.999) {
            other = &i;
            break;
        }
    return row && other && row->opacity >= 0.999 && std::abs(row->box.x() - other->box.x()) < 0.5;
}

// Texts drawn as they stand (not read together from letters) that start with `text`.
int count_shown(const Picture& p, std::string_view text) {
    int n = 0;
    for (const Item& i : p.items)
        if (i.kind == 't' && i.text.starts_with(text) && i.opacity >= 0.999 && !i.joined) ++n;
    return n;
}

// The text's pixels on the screen are there, not only in the log.
void expect_inked(Live& l, std::string_view text) {
    const Item* i = l.picture().text(text);
    ASSERT_NE(i, nullptr) << text;
    const QRect r = i->box.translated(l.picture().origin).toAlignedRect();
    EXPECT_GT(l.x.inked_pixels(r), 20) << "the screen shows no text where \"" << text << "\" was drawn";
}

// The first request since the action with this method and a path under /messages/ (an edit,
// reaction or deletion) reached the server: what its event brings is drawn from then on.
std::function<double(Live&, double)> message_request(std::string method) {
    return [method](Live& l, double acted) { return arrived(l, "/messages/", acted, method); };
}

// A texts drawn at full opacity under an element whose id starts with `id_prefix`.
bool shown_under(const Picture& p, std::string_view id_prefix, std::string_view text) {
    for (const Item& i : p.items)
        if (i.kind == 't' && i.opacity >= 0.999 && i.id.starts_with(id_prefix) && i.text == text) return true;
    return false;
}

void type_in_composer(Live& l, std::string_view text) {
    EXPECT_TRUE(l.focus_composer()) << "the composer never had the keys";
    EXPECT_TRUE(l.type(text)) << "the composer never held \"" << text << "\"";
}

// Opens the message menu of a row by its text.
void message_menu(Live& l, std::string_view text) {
    l.drain();
    if (const Item* i = l.picture().text(text)) l.click(*i, 3);
    l.park_pointer();
}

void escape(Live& l) {
    l.x.key("Escape");
}

// Clicks and takes the pointer off what it clicked, so no hover look or tooltip comes later.
void press(Live& l, std::string_view text) {
    l.click_text(text);
    l.park_pointer();
}
void press_id(Live& l, std::string_view id, char kind = 0) {
    l.click_id(id, kind);
    l.park_pointer();
}

// The other member's message that the scenarios act on.
constexpr const char* kTheirs = "сообщение от алисы";

// Every group starts here: a client of its own signed in, the demo's server and its general
// channel open.
std::vector<Scenario> signed_in() {
    std::vector<Scenario> s;
    // No browser opens here: the card shows the page's address for the user to take elsewhere.
    auto address = std::make_shared<std::string>();
    s.push_back({"start the sign-in: the code and the address", kContent,
                 [address](Live& l) {
                     press(l, "Войти через браузер");
                     for (int i = 0; i < 250 && !l.server.last_device_code(); ++i)
                         std::this_thread::sleep_for(20ms);
                     if (auto code = l.server.last_device_code())
                         *address = l.server.base_url() + "/vendrimoor/approve.html?code=" + *code;
                 },
                 [address](const Picture& p) {
                     return !address->empty() && p.shown(*address) && p.shown("Открыть браузер ещё раз");
                 }});
    s.push_back({"sign in by device code", kSignIn,
                 [](Live& l) {
                     if (auto code = l.server.last_device_code())
                         l.server.approve_device_login(*code, "100000000000000001");
                 },
                 [](const Picture& p) { return p.shown(demo::kLoungeName, true) || p.shown_id("rail-1"); }});
    s.push_back({"open a server", kContent,
                 [](Live& l) { press_id(l, "rail-" + std::to_string(demo::kLounge)); },
                 [](const Picture& p) { return p.shown(demo::kGeneralName) && p.shown(demo::kMemesName); }});
    s.push_back({"open a channel", kContent, [](Live& l) { press(l, demo::kGeneralName); },
                 [](const Picture& p) { return p.shown(demo::kHello) && p.shown(demo::kWelcome); }});
    return s;
}

// ... and another member's message arrives, which later scenarios act on; its id once posted.
std::vector<Scenario> signed_in_with_theirs(std::shared_ptr<std::int64_t> theirs_id) {
    const std::string theirs = kTheirs;
    std::vector<Scenario> s = signed_in();
    s.push_back({"a message from another member arrives", kRow,
                 [theirs, theirs_id](Live& l) {
                     *theirs_id = l.post_as("100000000000000002", demo::kGeneral, theirs);
                 },
                 [theirs](const Picture& p) { return row_at_rest(p, theirs); },
                 [theirs](Live& l) { expect_inked(l, theirs); }});
    return s;
}

// The message menu of the other member's message, and a row of a menu.
void their_menu(Live& l) {
    message_menu(l, kTheirs);
}
void server_menu(Live& l) {
    press(l, demo::kLoungeName);
}
std::function<void(Live&)> by_menu(std::function<void(Live&)> menu, std::string row) {
    return [menu, row](Live& l) {
        menu(l);
        l.wait([row](const Picture& p) { return p.shown(row); }, steady_ms(), kMenu + kSlack);
        press(l, row);
    };
}
// A layer opens on its action and closes on Escape, each to its final picture.
void layer(std::vector<Scenario>& s, const char* name, double within, std::function<void(Live&)> open,
           std::string text) {
    s.push_back({name, within, std::move(open), [text](const Picture& p) { return p.shown(text); }});
    s.push_back({"... and closes on Escape", 0, escape, [text](const Picture& p) { return p.gone(text); }});
}

// A message arrives, the own one is sent, edited, reacted to, replied to and deleted, and another
// member's typing shows and lapses.
std::vector<Scenario> messages() {
    const std::string mine = "привет из живого теста", reply = "ответ на сообщение";
    const std::string edited = "привет, исправленный";
    const auto theirs_id = std::make_shared<std::int64_t>(0);
    const std::string theirs = kTheirs;
    std::vector<Scenario> s = signed_in_with_theirs(theirs_id);
    s.push_back({"send a message", kRow,
                 [mine](Live& l) {
                     type_in_composer(l, mine);
                     l.park_pointer();
                     l.x.key("Return");
                 },
                 [mine](const Picture& p) { return row_at_rest(p, mine); },
                 [mine](Live& l) { expect_inked(l, mine); }, post_arrived});
    s.push_back({"edit the last message: Up opens it", kBar, [](Live& l) { l.x.key("Up"); },
                 [](const Picture& p) { return p.shown("Редактирование сообщения"); }});
    s.push_back({"edit the last message: Escape leaves it", 0, escape, [mine](const Picture& p) {
                     return p.gone("Редактирование сообщения") && row_at_rest(p, mine);
                 }});
    s.push_back({"edit and save: Up, a new text, Enter", 0,
                 [edited](Live& l) {
                     l.x.key("Up");
                     l.wait([](const Picture& p) { return p.shown("Редактирование сообщения"); }, steady_ms(),
                            kBar);
                     l.x.key("a", true);
                     EXPECT_TRUE(l.type(edited)) << edited;
                     l.x.key("Return");
                 },
                 [mine, edited](const Picture& p) {
                     return row_at_rest(p, edited) && p.shown("(изм.)") && p.gone(mine) &&
                            p.gone("Редактирование сообщения");
                 },
                 [edited](Live& l) { expect_inked(l, edited); }, message_request("PATCH")});
    s.push_back({"react: a chip with its count",
                 0,
                 [theirs, theirs_id](Live& l) {
                     // The row's own actions show while the pointer is over it.
                     l.drain();
                     if (const Item* t = l.picture().text(theirs)) l.x.move(l.on_screen(t->box));
                     const std::string button = "act-react-" + std::to_string(*theirs_id);
                     l.wait([&](const Picture& p) { return p.shown_id(button); }, steady_ms(), kMenu);
                     press_id(l, button);
                     l.wait([](const Picture& p) { return p.shown_id("qr-e-0"); }, steady_ms(), kMenu);
                     press_id(l, "qr-e-0", 't');
                 },
                 [](const Picture& p) { return shown_under(p, "rx", "1") && !p.id("qr-e-0"); },
                 {},
                 message_request("POST")});
    s.push_back({"reply: the menu's Ответить opens the bar", kBar,
                 [theirs](Live& l) {
                     message_menu(l, theirs);
                     l.wait([](const Picture& p) { return p.shown("Ответить"); }, steady_ms(), kMenu);
                     press(l, "Ответить");
                 },
                 [](const Picture& p) { return p.shown("Ответ") && p.gone("Переслать"); }});
    s.push_back({"reply: Enter sends it with its quote", kRow,
                 [reply](Live& l) {
                     EXPECT_TRUE(l.type(reply)) << reply;
                     l.x.key("Return");
                 },
                 // The quote shows the other member's text above it.
                 [reply, theirs](const Picture& p) {
                     return row_at_rest(p, reply) && p.gone("Ответ") && count_shown(p, theirs) >= 2;
                 },
                 [reply](Live& l) { expect_inked(l, reply); }, post_arrived});
    s.push_back(
        {"delete: the menu's Удалить, then the dialog's",
         0,
         [reply](Live& l) {
             message_menu(l, reply);
             l.wait([](const Picture& p) { return p.shown("Удалить"); }, steady_ms(), kMenu);
             press(l, "Удалить");
             l.wait([](const Picture& p) { return p.shown("Удалить сообщение?") && p.gone("Переслать"); },
                    steady_ms(), kPage);
             press(l, "Удалить");  // the dialog's button
         },
         [reply, edited](const Picture& p) {
             return p.gone(reply) && p.gone("Удалить сообщение?") && p.shown(edited);
         },
         {},
         message_request("DELETE")});
    s.push_back({"another member types: the line shows",
                 0,
                 [](Live& l) {
                     l.server.hub().broadcast({{"t", "typing"},
                                               {"channel_id", demo::kGeneral},
                                               {"tid", "100000000000000002"},
                                               {"display", demo::kAliceName},
                                               {"login", "alice"}});
                 },
                 [](const Picture& p) { return p.shown("печатает…", true); },
                 {},
                 {},
                 0});
    // It lapses six seconds after the event, at the next second's tick; its dots stop with it.
    s.push_back(
        {"... and goes", 7000, [](Live&) {}, [](const Picture& p) { return p.gone("печатает…", true); }});
    return s;
}

// Menus, the profile card, the expression picker's tabs, dialogs and the lightbox open and close.
std::vector<Scenario> layers() {
    const std::string theirs = kTheirs;
    std::vector<Scenario> s = signed_in_with_theirs(std::make_shared<std::int64_t>(0));
    layer(s, "the message menu", kMenu, their_menu, "Переслать");
    layer(s, "the server menu", kMenu, server_menu, "Пригласить людей");
    s.push_back({"the profile card",
                 kPanel,
                 [](Live& l) { press(l, demo::kAliceName); },
                 [](const Picture& p) { return p.shown(demo::kAliceBio); },
                 {},
                 [](Live& l, double acted) { return arrived(l, "/users/100000000000000002", acted); }});
    s.push_back(
        {"... and closes on Escape", 0, escape, [](const Picture& p) { return p.gone(demo::kAliceBio); }});
    // The picker's tab strip names all three tabs; the composer's own button shows "GIF" only.
    const auto picker_open = [](const Picture& p) { return p.shown("Стикеры") && p.shown("Эмодзи"); };
    const auto picker_closed = [](const Picture& p) { return p.gone("Стикеры") && p.gone("Эмодзи"); };
    for (const char* button : {"xp-gif", "xp-stk", "xp-emo"}) {
        s.push_back({button,
                     std::string_view(button) == "xp-gif" ? kMenu + kPictures : kMenu,
                     [button](Live& l) { press_id(l, button); },
                     picker_open,
                     {},
                     last_request});
        s.push_back({"... and closes on Escape", 0, escape, picker_closed});
    }
    layer(s, "the forward dialog", kPage, by_menu(their_menu, "Переслать"), "Переслать сообщение");
    layer(s, "the invite dialog", kPage, by_menu(server_menu, "Пригласить людей"),
          std::string("Пригласить друзей на «\u2068") + demo::kLoungeName +
              "\u2069»");  // the name drawn isolated
    layer(s, "the create-channel dialog", kPage, by_menu(server_menu, "Создать канал"), "Создать канал");
    s.push_back({"the lightbox", kPage,
                 [](Live& l) {
                     l.drain();
                     for (const Item& i : l.picture().items)
                         if (i.kind == 'm' && i.id.starts_with("img-px")) {
                             l.click(i);
                             break;
                         }
                     l.park_pointer();
                 },
                 [](const Picture& p) { return p.shown_id("lb-img"); }});
    s.push_back({"... and closes on Escape", 0, escape, [](const Picture& p) { return !p.id("lb-img"); }});
    return s;
}

// The settings window and each of its pages, its inputs coming with it, and the server editor.
std::vector<Scenario> settings() {
    std::vector<Scenario> s = signed_in();
    s.push_back({"the settings window", kPage, [](Live& l) { press_id(l, "u-gear"); },
                 [](const Picture& p) { return p.shown("Настройки"); }});
    for (const char* section :
         {"set-nav-security", "set-nav-activity", "set-nav-ui", "set-nav-market", "set-nav-stickers",
          "set-nav-snd", "set-nav-ntf", "set-nav-med", "set-nav-win", "set-nav-test", "set-nav-prof"})
        s.push_back({section, kPage, [section](Live& l) { press_id(l, section); },
                     [section](const Picture& p) { return p.shown_id(section); }});
    s.push_back({"the settings window closes", kContent, escape,
                 [](const Picture& p) { return p.gone("Настройки"); }});
    // Opened again on its profile page, whose fields are text inputs: they come with the window,
    // never drawn over the chat before it or stronger than it while it fades in.
    const auto strays = std::make_shared<std::vector<std::string>>();
    s.push_back({"the settings window opens with its inputs", kPage,
                 [strays](Live& l) {
                     strays->clear();
                     press_id(l, "u-gear");
                 },
                 [strays, seen = std::make_shared<std::uint64_t>(0)](const Picture& p) {
                     if (p.frames != *seen) {
                         *seen = p.frames;
                         const Item* title = p.text("Настройки");
                         if (const Item* e = p.editor_over_layer())
                             strays->push_back(
                                 "frame " + std::to_string(p.frames) + ": an input at " +
                                 std::to_string(int(e->box.x())) + "," + std::to_string(int(e->box.y())) +
                                 " drawn at opacity " + std::to_string(e->opacity) + ", the window at " +
                                 (title ? std::to_string(title->opacity) : std::string("none")));
                     }
                     return p.shown("Настройки") && !p.editors.empty();
                 },
                 [strays](Live&) {
                     for (const std::string& s : *strays) ADD_FAILURE() << s;
                 }});
    s.push_back(
        {"... and closes on Escape", 0, escape, [](const Picture& p) { return p.gone("Настройки"); }});
    s.push_back({"the server editor", kContent, by_menu(server_menu, "Настройки сервера"),
                 [](const Picture& p) { return p.shown("Приглашения"); }});
    // Each tab's page comes with its title.
    for (const auto& [tab, title] : {std::pair{"Роли", "Роли"},
                                     {"Участники", "Участники — "},
                                     {"Приглашения", "Приглашения"},
                                     {"Обзор", "Обзор сервера"}})
        s.push_back({tab, kContent, [tab](Live& l) { press(l, tab); },
                     [title](const Picture& p) { return count_shown(p, title) >= 1; }});
    // A menu opened over the editor comes in and shows: the roles the member without any may get,
    // each also drawn as another member's chip.
    const auto both_roles = [](const Picture& p, int times) {
        return count_shown(p, demo::kModeratorRole) == times && count_shown(p, demo::kGuestRole) == times;
    };
    s.push_back({"the roles a member may get", kContent + kMenu,
                 [](Live& l) {
                     press(l, "Участники");
                     l.wait([](const Picture& p) { return p.shown_id("em-add-3"); }, steady_ms(), kContent);
                     press_id(l, "em-add-3");
                 },
                 [both_roles](const Picture& p) { return both_roles(p, 2); }});
    s.push_back({"... and closes on Escape", 0, escape,
                 [both_roles](const Picture& p) { return both_roles(p, 1) && p.shown("Приглашения"); }});
    s.push_back({"the server editor closes", kContent, escape,
                 [](const Picture& p) { return p.gone("Приглашения"); }});
    return s;
}

// Toasts come and go, over a grown composer too, and a pin is listed in its panel.
std::vector<Scenario> toasts() {
    const std::string theirs = kTheirs;
    std::vector<Scenario> s = signed_in_with_theirs(std::make_shared<std::int64_t>(0));
    s.push_back({"a toast appears", kToast, by_menu(their_menu, "Копировать ссылку"),
                 [](const Picture& p) { return p.shown("Ссылка на сообщение скопирована"); }});
    // It lives five seconds, and the second tick that ends it may come up to a second later.
    s.push_back({"... and goes", 6000, [](Live&) {},
                 [](const Picture& p) { return p.gone("Ссылка на сообщение скопирована"); }});
    // Pinned last: its toast stays five seconds over the lower rows.
    s.push_back({"pin: the menu's Закрепить marks the row", kToast, by_menu(their_menu, "Закрепить"),
                 [](const Picture& p) {
                     return p.shown("закреплено") && p.shown("Сообщение закреплено") && p.gone("Переслать");
                 }});
    // The panel lists it: its text is drawn twice, in the panel and in the chat.
    s.push_back(
        {"the pins panel",
         kPanel,
         [](Live& l) { press_id(l, "toggle-pins"); },
         [theirs](const Picture& p) { return p.shown("Закреплённые") && count_shown(p, theirs) >= 2; },
         {},
         [](Live& l, double acted) {
             return arrived(l, "/channels/" + std::to_string(demo::kGeneral) + "/pins", acted);
         }});
    s.push_back(
        {"... and closes on Escape", 0, escape, [](const Picture& p) { return p.gone("Закреплённые"); }});
    s.push_back({"... and its toast goes", 6000, [](Live&) {},
                 [](const Picture& p) { return p.gone("Сообщение закреплено"); }});
    // A draft grown up to the toast's place: the toast stands over it, and the draft's lines are
    // all drawn.
    const char* const copied = "Ссылка на сообщение скопирована";
    s.push_back({"a toast over a grown composer", kToast,
                 [](Live& l) {
                     l.drain();
                     if (const Item* c = l.picture().composer_editor())
                         l.x.click(l.on_screen(QRectF(c->box.left() + 30, c->box.bottom() - 8, 1, 1)));
                     for (int i = 1; i <= 5; ++i) {
                         EXPECT_TRUE(l.type("строка черновика номер " + std::to_string(i)));
                         if (i < 5) l.x.key("Return", false, true);
                     }
                     l.wait(
                         [](const Picture& p) {
                             return p.composer_editor() && p.composer_editor()->box.height() > 100;
                         },
                         steady_ms(), kContent);
                     // The lowest message's menu: the grown composer may have pushed the others up.
                     const auto lowest_menu = [](Live& l) {
                         l.drain();
                         const Item* low = nullptr;
                         for (const Item& i : l.picture().items)
                             if (i.kind == 't' && i.id.starts_with("msgsel-") &&
                                 (!low || i.box.y() > low->box.y()))
                                 low = &i;
                         if (low) l.click(*low, 3);
                         l.park_pointer();
                     };
                     by_menu(lowest_menu, "Копировать ссылку")(l);
                 },
                 [copied](const Picture& p) {
                     return p.shown(copied) && p.composer_editor() && p.composer_editor()->box.height() > 100;
                 },
                 [copied](Live& l) {
                     const Item* t = l.picture().text(copied);
                     const Item* c = l.picture().composer_editor();
                     ASSERT_TRUE(t && c);
                     EXPECT_LT(t->box.bottom(), c->box.top()) << "the toast stands over the composer";
                     const QRectF lines(c->box.left() + 6, c->box.top(), c->box.width() / 2, c->box.height());
                     EXPECT_GT(l.x.inked_pixels(lines.translated(l.picture().origin).toAlignedRect()), 100)
                         << "the composer's text is drawn";
                 }});
    // The composer takes a right press: its own menu opens.
    s.push_back({"a right press on the grown composer opens its menu", kMenu,
                 [](Live& l) {
                     l.drain();
                     const Item* c = l.picture().composer_editor();
                     if (!c) return;
                     l.x.click(l.on_screen(QRectF(c->box.left() + 40, c->box.center().y(), 1, 1)), 3);
                     l.park_pointer();
                 },
                 [copied](const Picture& p) { return p.shown("Жирный") && p.shown(copied); }});
    // Escape gives the keys back to the composer, which the draft leaves again.
    s.push_back({"... and closes on Escape", 0,
                 [](Live& l) {
                     escape(l);
                     l.wait([](const Picture& p) { return p.gone("Жирный"); }, steady_ms(), kMenu);
                     l.x.key("a", true);
                     l.x.key("BackSpace");
                 },
                 [](const Picture& p) {
                     return p.gone("Жирный") && p.composer_editor() && p.composer_editor()->box.height() < 60;
                 }});
    s.push_back({"... and the toast goes", 6000, [](Live&) {},
                 [copied](const Picture& p) { return p.gone(copied); }});
    return s;
}

// Runs a group in a client of its own, from the sign-in screen on.
void run_group(const std::vector<Scenario>& group) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    const double started = steady_ms();
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("Войти через браузер"); }, started, 20000))
        << "the sign-in screen never came; the client: " << l.client_end() << "\n"
        << l.picture().dump();
    for (const Scenario& sc : group) {
        SCOPED_TRACE(sc.name);
        l.drain();
        sc.act(l);
        const double since = steady_ms();
        const double from = sc.since ? sc.since(l, since) : since;
        const double waited_before = l.ui_thread_waited_ms();
        const std::optional<double> took = l.wait(sc.done, from, sc.within + kSlack, sc.quiet);
        // The time the client's UI thread stood runnable but without a core is the machine's
        // load, not the client's lateness.
        const double starved = l.ui_thread_waited_ms() - waited_before;
        if (std::getenv("TAMVEX_LIVE_DUMP")) std::cout << sc.name << "\n" << l.picture().dump();
        if (!took) {
            ADD_FAILURE() << "the picture never came, or the window never rested\n" << l.picture().dump();
            // The next scenarios start from the channel, with no layer open.
            escape(l);
            escape(l);
            l.wait([](const Picture&) { return true; }, steady_ms(), 1000);
            continue;
        }
        // Times are figures, not verdicts: on a loaded machine every process is late. A picture
        // that never comes, or a window that never rests, fails above.
        if (sc.check) sc.check(l);
        std::cout << "[live] " << sc.name << ": " << std::lround(*took) << " ms (" << std::lround(starved)
                  << " ms waiting for a core)" << (*took - starved > sc.within + kSlack ? " LATE" : "")
                  << "\n";
    }
    EXPECT_EQ(l.frames_during(5000), 0u) << "the window at rest drew frames\n" << l.picture().dump();
    std::cout << "[live] the group took " << std::lround((steady_ms() - started) / 1000) << " s\n";
}

}  // namespace

TEST(LiveWindow, AMessageArrivesAndTheOwnIsSentEditedRepliedToAndDeleted) {
    run_group(messages());
}
TEST(LiveWindow, MenusTheCardPickersDialogsAndTheLightboxOpenAndClose) {
    run_group(layers());
}
TEST(LiveWindow, TheSettingsWindowItsPagesAndTheServerEditor) {
    run_group(settings());
}
TEST(LiveWindow, ToastsComeAndGoAndAPinIsListed) {
    run_group(toasts());
}

namespace {

// The client's child processes: their numbers and command lines, each with its words joined by
// spaces.
std::vector<std::pair<int, std::string>> children_of(int pid) {
    std::vector<std::pair<int, std::string>> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold spaces, the last ')' ends it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid != pid || state == "Z") continue;
        std::ifstream cmd(e.path() / "cmdline");
        std::string words((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        for (char& c : words)
            if (c == '\0') c = ' ';
        out.emplace_back(std::atoi(e.path().filename().c_str()), words);
    }
    return out;
}

// The client's capture helper whose command line holds `word`: its process number, 0 when none runs.
int helper_pid(const Live& l, std::string_view word) {
    for (const auto& [pid, cmd] : children_of(l.client_pid()))
        if (cmd.find("tamvex-native-capture-helper") != std::string::npos &&
            cmd.find(word) != std::string::npos)
            return pid;
    return 0;
}

bool helper_running(const Live& l, std::string_view word) {
    return helper_pid(l, word) != 0;
}

bool wait_until(const std::function<bool()>& done, double ms) {
    for (const double end = steady_ms() + ms; steady_ms() < end; std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return done();
}

bool see(Live& l, const std::function<bool(const Picture&)>& done, double within = 8000) {
    return l.wait(done, steady_ms(), within, 0).has_value();
}

// Joins the demo's voice channel from its server's channel list: true once the call is up. The
// join button may still be fading in as it is pressed: pressed again until the call is up.
bool join_call(Live& l) {
    press(l, demo::kChatterName);
    if (!see(l, [](const Picture& p) {
            return p.shown_id("voice-view-join") || p.shown_id("voice-screen-share");
        }))
        return false;
    for (int i = 0; i < 5 && !l.picture().shown_id("voice-screen-share"); ++i) {
        if (l.picture().shown_id("voice-view-join")) press_id(l, "voice-view-join");
        see(
            l, [](const Picture& p) { return p.shown_id("voice-screen-share"); }, 2000);
    }
    return see(l, [](const Picture& p) { return p.shown_id("voice-screen-share"); });
}

// Signs in through the browser's approval, opens the first server and joins its voice channel.
void join_chatter(Live& l) {
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    ASSERT_TRUE(join_call(l)) << l.picture().dump();
}

// Starts a share of the whole screen from the call's stage: true once the stage shows it live.
bool share_the_screen(Live& l) {
    press_id(l, "voice-screen-share");
    if (!see(l, [](const Picture& p) { return p.shown("Весь экран (основной монитор)"); })) return false;
    press(l, "Весь экран (основной монитор)");
    return see(
        l, [](const Picture& p) { return p.shown_id("voice-own-stream"); }, 10000);
}

// Another member in the call shares a stream, announced as the server does.
void another_shares(Live& l, std::uint32_t stream) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    l.server.hub().broadcast({{"t", "voice_state"},
                              {"now", now},
                              {"channels",
                               {{std::to_string(demo::kChatter), Json::array({{{"tid", "100000000000000001"},
                                                                               {"login", "demo"},
                                                                               {"display", demo::kOwnName},
                                                                               {"stream_id", 1}},
                                                                              {{"tid", "100000000000000002"},
                                                                               {"login", "alice"},
                                                                               {"display", demo::kAliceName},
                                                                               {"stream_id", 9000}}})}}}});
    l.server.hub().broadcast({{"t", "media_started"},
                              {"stream",
                               {{"id", stream},
                                {"tid", "100000000000000002"},
                                {"channel_id", demo::kChatter},
                                {"video", {{"codec", "avc1.64002a"}, {"width", 320}, {"height", 240}}},
                                {"audio_id", 0},
                                {"low", nullptr},
                                {"low_id", 0}}}});
}

}  // namespace

// A join on the demo server, with no sound server on the machine: the call lists the user, in the
// channel list and as a card on the stage, as the server announces the channel's members.
TEST(LiveWindow, AJoinWithoutSoundListsTheUserInTheCall) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    join_chatter(l);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(l.wait(
        [](const Picture& p) {
            return p.gone("В канале никого — зайди в голос") &&
                   shown_under(p, "voice-member-", demo::kOwnName) &&
                   shown_under(p, "voice-card-name-", demo::kOwnName);
        },
        steady_ms(), 8000, 0))
        << l.picture().dump();
    EXPECT_TRUE(l.client_alive());
}

// The account's deafen hotkey is F9 (chosen on another computer), and so is this computer's lag
// marker of the tester mode, which takes its key as the program starts, before the account's
// hotkeys are known: the marker gives the key up, and F9 deafens from the start.
TEST(LiveWindow, ADeafenKeyOnTheLagMarkersKeyDeafensFromTheStart) {
    char tmpl[] = "/tmp/tamvex-live-data-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path data = tmpl;
    std::filesystem::create_directories(data / "native-diagnostics");
    std::ofstream(data / "native-diagnostics" / "settings.json")
        << R"({"enabled":true,"key":{"vk":120,"modifiers":0,"name":"F9"}})";
    struct Gone {
        std::filesystem::path dir;
        ~Gone() { std::filesystem::remove_all(dir); }
    } gone{data};
    Live l;
    l.client_env.push_back("VDRM_DATA_DIR=" + data.string());
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    l.server.with_model([](vdrm_test::Model& m) {
        m.accounts["100000000000000001"].prefs["nativeHotkeys"] = {
            {"deafen", {{"vk", 120}, {"modifiers", 0}, {"name", "F9"}}}};
    });
    join_chatter(l);
    if (HasFatalFailure()) return;
    l.x.key("F9");
    const Item* deaf = l.picture().id("profile-deaf");
    ASSERT_NE(deaf, nullptr) << l.picture().dump();
    l.x.move(l.on_screen(deaf->box));
    EXPECT_TRUE(l.wait([](const Picture& p) { return p.tooltip() && p.tooltip()->text == "Включить звук"; },
                       steady_ms(), 3000, 0))
        << (l.picture().tooltip() ? "\"" + l.picture().tooltip()->text + "\" shows" : "no tip shows");
}

// The client as the build lays it out (what scripts/run starts) finds everything it loads beside
// itself: a share of the screen starts its capture helper, and a stream of another member its
// watch helper.
TEST(LiveWindow, TheBuildTreeSharesTheScreenAndWatchesAStream) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    // A live share's badge breathes: the window need not rest.
    join_chatter(l);
    if (HasFatalFailure()) return;

    EXPECT_TRUE(share_the_screen(l)) << "the share never went live\n" << l.picture().dump();
    EXPECT_TRUE(helper_running(l, "--source")) << "no capture helper started";
    EXPECT_TRUE(l.picture().gone("Модуль захвата не найден рядом с программой"));

    // Another member in the call shares: the client watches it.
    another_shares(l, 9001);
    ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown_id("voice-watch-invite-9001"); }))
        << l.picture().dump();
    press_id(l, "voice-watch-invite-9001");
    EXPECT_TRUE(wait_until([&] { return helper_running(l, "--watch"); }, 10000)) << "no watch helper started";
    l.drain();
    EXPECT_TRUE(l.picture().gone("Модуль видео не найден")) << l.picture().dump();
    EXPECT_TRUE(l.client_alive());
}

// The X server goes away during a call and a share, as at the end of the desktop session: the
// program ends at once without a crash on its way out, its capture helper does not outlive it, and
// the server sees the user go.
TEST(LiveWindow, TheDisplayGoingAwayEndsTheCallAndTheShareWithoutACrash) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    join_chatter(l);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(share_the_screen(l)) << l.picture().dump();
    const int helper = helper_pid(l, "--source");
    ASSERT_NE(helper, 0) << "no capture helper runs";
    ASSERT_EQ(l.server.hub().open_sessions(), 1u);

    if (!l.stop_display()) GTEST_SKIP() << "the display is not the test's own";
    ASSERT_TRUE(wait_until([&] { return !l.client_alive(); }, 10000)) << "the program outlived its display";
    EXPECT_EQ(l.client_end().rfind("exit code 1", 0), 0u) << l.client_end();
    EXPECT_FALSE(std::filesystem::exists(l.work() / "data" / "native-crash.log")) << l.client_end();
    EXPECT_TRUE(wait_until([&] { return ::kill(helper, 0) != 0; }, 5000))
        << "the capture helper outlived the program";
    EXPECT_TRUE(l.server.hub().wait_until([&] { return l.server.hub().open_sessions() == 0; }, 5s));
}

// A share the server never confirms, a stream watched, the share stopped and the call left, round
// after round (TAMVEX_LIVE_ROUNDS, 1 unless set): the client outlives every round, and the leave
// ends the wait for the share's answer (no word of it, no reset of the link, after 12 s).
TEST(LiveWindow, AnUnconfirmedShareAWatchAndALeaveRoundAfterRound) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    const char* rounds_env = std::getenv("TAMVEX_LIVE_ROUNDS");
    const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 1;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    l.server.hub().set_confirm_shares(false);
    // The link comes up beside the first view, not before it: its connections are counted once it is
    // there, or a late first one would read as a reset.
    ASSERT_TRUE(wait_until([&] { return !l.server.hub().connects().empty(); }, 10000))
        << "the link never came up";
    const std::size_t connects = l.server.hub().connects().size();
    double last_share = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const double round_start = steady_ms();
        ASSERT_TRUE(join_call(l)) << l.picture().dump();
        press_id(l, "voice-screen-share");
        ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown("Весь экран (основной монитор)"); }))
            << l.picture().dump();
        press(l, "Весь экран (основной монитор)");
        last_share = steady_ms();
        ASSERT_TRUE(wait_until([&] { return helper_running(l, "--source"); }, 10000)) << "no capture helper";
        const std::uint32_t stream = 9001 + std::uint32_t(round);
        another_shares(l, stream);
        // Alice's stream of the round before ended while watched: hers of this round, in the same
        // channel within 30 s, is watched again at once rather than offered.
        const std::string invite = "voice-watch-invite-" + std::to_string(stream);
        const std::string watched = "voice-remote-stream-" + std::to_string(stream);
        ASSERT_TRUE(see(l, [&](const Picture& p) { return p.shown_id(round == 0 ? invite : watched); }))
            << l.picture().dump();
        if (round == 0) press_id(l, invite);
        ASSERT_TRUE(wait_until([&] { return helper_running(l, "--watch"); }, 10000)) << "no watch helper";
        press_id(l, "voice-screen-share");  // stops the share
        l.server.hub().broadcast({{"t", "media_ended"}, {"stream_ids", Json::array({stream})}});
        ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown_id("voice-view-leave"); }))
            << l.picture().dump();
        // Every second round stays in the call until 10 s after the share's start, so that the leave
        // comes 2 s before the unanswered share would time out: the loss was once seen then.
        const bool held = round % 2 == 1;
        if (held)
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(std::max(0.0, last_share + 10000 - steady_ms())));
        press_id(l, "voice-view-leave");
        // The loss was seen about two seconds after the leave.
        if (held) {
            EXPECT_FALSE(l.wait([](const Picture& p) { return p.shown("Сервер не подтвердил демонстрацию"); },
                                last_share, 12000, 0))
                << l.picture().dump();
        } else {
            std::this_thread::sleep_for(2500ms);
        }
        ASSERT_TRUE(l.client_alive()) << "the client ended after the leave: " << l.client_end();
        std::printf("round %d: done in %.1f s\n", round, (steady_ms() - round_start) / 1000);
        std::fflush(stdout);
    }
    // Past the 12 s the last share would have waited for its answer: no word of it, and the link
    // was never reset.
    EXPECT_FALSE(l.wait([](const Picture& p) { return p.shown("Сервер не подтвердил демонстрацию"); },
                        last_share, 13000, 0))
        << l.picture().dump();
    EXPECT_EQ(l.server.hub().connects().size(), connects) << "the link was reset";
    EXPECT_TRUE(l.client_alive()) << l.client_end();
}

namespace {

// Resident KiB of the program's own code: its executable mappings.
long own_code_resident_kib(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
    if (ec || exe.empty()) return -1;
    std::ifstream smaps(proc + "/smaps");
    std::string line;
    bool code = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        // A mapping's line starts "start-end perms ..."; its figures follow as "Name: value".
        if (line.find('-') < line.find(' ')) {
            code = line.ends_with(" " + exe) && line.find(" r-xp ") != std::string::npos;
            continue;
        }
        if (code && line.starts_with("Rss:")) kib += std::atol(line.c_str() + 4);
    }
    return kib;
}

}  // namespace

// A window that rests in the main phase gives back the code only its start ran, and what a later
// action runs comes back: the settings window, which the start never drew, opens and is drawn.
TEST(LiveWindow, RestingGivesBackTheStartsCodeAndTheNextActionStillDraws) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    const long after_start = own_code_resident_kib(l.client_pid());
    ASSERT_GT(after_start, 0);
    long resting = after_start;
    for (int i = 0; i < 300 && resting * 2 > after_start; ++i) {
        std::this_thread::sleep_for(100ms);
        resting = own_code_resident_kib(l.client_pid());
    }
    EXPECT_LT(resting * 2, after_start)
        << "the code stayed resident: " << resting << " of " << after_start << " KiB after 30 s at rest";
    l.drain();
    press_id(l, "u-gear");
    EXPECT_TRUE(l.wait([](const Picture& p) { return p.shown("Настройки"); }, steady_ms(), 3000))
        << l.picture().dump();
    EXPECT_TRUE(l.client_alive()) << l.client_end();
}

namespace {

// Signs in and opens the settings' sound page, where the microphone's bitrate is a click.
void open_sound_page(Live& l) {
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    press_id(l, "u-gear");
    ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown_id("set-nav-snd"); })) << l.picture().dump();
    press_id(l, "set-nav-snd");
    ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown("64 кбит/с"); })) << l.picture().dump();
}

}  // namespace

// Changes a setting on the sound page, ends the program with `end` at once, and checks that the
// change reached the server and the end was clean.
void a_setting_outlives(const std::function<void(Live&)>& end, const char* ended_nothing) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_sound_page(l);
    if (::testing::Test::HasFatalFailure()) return;
    l.click_text("64 кбит/с");
    // A signal does not queue behind the click as the window's own close does: the click's frame
    // comes first.
    l.wait([](const Picture&) { return true; }, steady_ms(), 2000, 300);
    end(l);
    ASSERT_TRUE(wait_until([&] { return !l.client_alive(); }, 10000)) << ended_nothing;
    EXPECT_EQ(l.client_end().rfind("exit code 0", 0), 0u) << l.client_end();
    Json saved;
    l.server.with_model([&](vdrm_test::Model& m) { saved = m.accounts["100000000000000001"].prefs; });
    EXPECT_TRUE(saved.contains("media") && saved["media"].value("micBitrate", 0) == 64) << saved.dump();
}

// A setting changed a moment before the window closes reaches the server: the program's end sends
// the save that was still waiting out its delay. The screen has no notification area, so closing
// the window ends the program.
TEST(LiveWindow, ASettingChangedAsTheWindowClosesIsSaved) {
    a_setting_outlives([](Live& l) { l.click_id("tb-close"); }, "the window's close ended nothing");
}

// The desktop session ends (its manager's SIGTERM), the terminal that started the program closes
// (SIGHUP) or the user presses Ctrl+C in it: the program ends as "Выход" ends it, and a setting
// changed a moment before still reaches the server.
TEST(LiveWindow, ASignalToEndIsTheProgramsOwnEnd) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        a_setting_outlives([sig](Live& l) { ::kill(l.client_pid(), sig); }, "the signal ended nothing");
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

// Closes the window and waits for the program's end, which must come within 10 s and cleanly; the
// time it took is printed, a figure rather than a verdict.
void close_and_see_the_end(Live& l, const char* note) {
    const double closed = steady_ms();
    l.click_id("tb-close");
    EXPECT_TRUE(wait_until([&] { return !l.client_alive(); }, 10000))
        << "the program still runs 10 s after its window closed";
    std::printf("ended %.1f s after the close%s\n", (steady_ms() - closed) / 1000, note);
    EXPECT_EQ(l.client_end().rfind("exit code 0", 0), 0u) << l.client_end();
}

// The sound server stalls (stopped, its socket open) before the user joins a call: the call's
// devices and its join sound wait for an answer that comes only when libpulse gives up, half a
// minute later. Closing the window still ends the program at once.
TEST(LiveWindow, TheProgramEndsWithTheSoundServerStalled) {
    tamvex::testing::PrivatePulse pulse({"load-module module-null-sink sink_name=out rate=48000",
                                         "load-module module-remap-source master=out.monitor source_name=mic",
                                         "set-default-sink out", "set-default-source mic"});
    if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    Live l;
    l.client_env = {"VDRM_AUDIO=pulse", "PULSE_SERVER=" + pulse.server()};
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    pulse.stall();
    ASSERT_TRUE(join_call(l)) << l.picture().dump();
    close_and_see_the_end(l, "");
    pulse.resume();
}

// The server stops answering as a setting changes and the window closes: the save still goes out,
// and the end waits for it, and for the requests under way, once, for a few seconds.
TEST(LiveWindow, TheEndWaitsForAHungServerOnce) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_sound_page(l);
    if (HasFatalFailure()) return;
    vdrm_test::Fault hang;
    hang.hold = "hung";
    l.server.inject_fault("*", std::string(vdrm_test::kApi), hang);
    l.click_text("64 кбит/с");
    close_and_see_the_end(l, " (the end waits 3 s)");
    EXPECT_FALSE(l.server.requests_to(std::string(vdrm_test::kApi) + "/prefs").empty())
        << "the save never went out\n"
        << vdrm_test::describe(l.server.requests());
    l.server.release("hung");
}

// With a notification area on the desktop, closing the window hides it and the program lives on in
// the icon: it draws nothing while hidden, a message that comes meanwhile is there when the icon
// brings the window back, and the icon's menu item "Выход" ends the program.
TEST(LiveWindow, TheWindowHidesInTheNotificationAreaAndComesBack) {
    Live l;
    l.with_tray = true;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    press(l, demo::kGeneralName);
    ASSERT_TRUE(see(l, [](const Picture& p) { return p.shown(demo::kHello); })) << l.picture().dump();
    ASSERT_TRUE(wait_until([&] { return l.tray.icon().has_value(); }, 5000)) << "no icon docked";
    ASSERT_TRUE(l.focus_composer()) << l.picture().dump();

    l.click_id("tb-close");
    ASSERT_TRUE(wait_until([&] { return l.client_window() == 0; }, 5000)) << "the window stayed";
    EXPECT_TRUE(l.client_alive()) << l.client_end();
    const std::string hidden_text = "пока окно скрыто";
    l.post_as("100000000000000002", demo::kGeneral, hidden_text);
    l.drain();
    EXPECT_EQ(l.frames_during(1500), 0u) << "the hidden window draws";

    l.x.click(*l.tray.icon());
    ASSERT_TRUE(wait_until([&] { return l.client_window() != 0; }, 5000)) << "the icon did not bring it back";
    EXPECT_TRUE(see(l, [&](const Picture& p) { return row_at_rest(p, hidden_text); })) << l.picture().dump();
    // The press on × took no keys: back from the tray, typing goes on in the composer.
    EXPECT_TRUE(see(l, [](const Picture& p) {
        const Item* e = p.composer_editor();
        return e && e->focused;
    })) << l.picture().dump();
    EXPECT_TRUE(l.type("снова")) << l.picture().dump();

    l.x.click(*l.tray.icon(), 3);
    std::this_thread::sleep_for(500ms);
    for (const char* key : {"Down", "Down", "Return"}) {
        l.x.key(key);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(wait_until([&] { return !l.client_alive(); }, 10000)) << "\"Выход\" did not end the program";
    EXPECT_EQ(l.client_end().rfind("exit code 0", 0), 0u) << l.client_end();
}

// The desktop's panel quits while the window is hidden in it: with no icon left to bring it back,
// the window shows again by itself, and closing it then ends the program.
TEST(LiveWindow, TheHiddenWindowComesBackWhenTheNotificationAreaGoes) {
    Live l;
    l.with_tray = true;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(wait_until([&] { return l.tray.icon().has_value(); }, 5000)) << "no icon docked";
    l.click_id("tb-close");
    ASSERT_TRUE(wait_until([&] { return l.client_window() == 0; }, 5000)) << "the window stayed";
    l.drain();
    const std::uint64_t painted = l.picture().frames;
    l.tray.stop();
    // Shown again, it paints.
    EXPECT_TRUE(wait_until(
        [&] {
            l.drain();
            return l.picture().frames > painted;
        },
        10000))
        << "the window stayed hidden";
    // The icon's own window, put back on the desktop by the panel that quit, goes too.
    EXPECT_TRUE(wait_until([&] { return l.x.windows_of(l.client_pid()).size() == 1; }, 5000))
        << l.x.windows_of(l.client_pid()).size() << " windows";
    l.click_id("tb-close");
    EXPECT_TRUE(wait_until([&] { return !l.client_alive(); }, 10000)) << "the close did not end the program";
    EXPECT_EQ(l.client_end().rfind("exit code 0", 0), 0u) << l.client_end();
}

// The desktop's panel starts after the client (as at a sign-in to the desktop) and later restarts
// under it: each time it comes the icon docks in it, and closing the window hides it there again.
TEST(LiveWindow, TheIconDocksInANotificationAreaThatComesLaterOrAgain) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.tray.start(l.display_name()));
    ASSERT_TRUE(wait_until([&] { return l.tray.icon().has_value(); }, 5000)) << "no icon docked";
    const auto hides = [&](const char* when) {
        l.click_id("tb-close");
        EXPECT_TRUE(wait_until([&] { return l.client_window() == 0; }, 5000)) << "the window stayed " << when;
        EXPECT_TRUE(l.client_alive()) << when << ": " << l.client_end();
    };
    hides("with a panel started later");
    l.x.click(*l.tray.icon());
    ASSERT_TRUE(wait_until([&] { return l.client_window() != 0; }, 5000)) << "the icon did not bring it back";

    // The panel restarts while the window shows.
    l.tray.stop();
    ASSERT_TRUE(l.tray.start(l.display_name()));
    ASSERT_TRUE(wait_until([&] { return l.tray.icon().has_value(); }, 5000)) << "no icon docked again";
    hides("after the panel restarted");
    ASSERT_TRUE(l.client_alive());

    // It quits while the window is hidden (the window shows again) and comes back.
    l.tray.stop();
    ASSERT_TRUE(wait_until([&] { return l.client_window() != 0; }, 10000)) << "the window stayed hidden";
    ASSERT_TRUE(l.tray.start(l.display_name()));
    ASSERT_TRUE(wait_until([&] { return l.tray.icon().has_value(); }, 5000))
        << "no icon docked the third time";
    hides("after the panel came back");
    l.x.click(*l.tray.icon());
    EXPECT_TRUE(wait_until([&] { return l.client_window() != 0; }, 5000)) << "the icon did not bring it back";
}

namespace {

// The own message's posts the server got, and how often the model holds a text in a channel.
std::size_t posts_to(Live& l, std::int64_t channel) {
    std::size_t n = 0;
    for (const auto& r : l.server.requests_to(std::string(vdrm_test::kApi) + "/channels/" +
                                              std::to_string(channel) + "/messages"))
        n += r.method == "POST";
    return n;
}
std::size_t stored(Live& l, std::int64_t channel, const std::string& content) {
    std::size_t n = 0;
    l.server.with_model([&](vdrm_test::Model& m) {
        for (const auto& msg : m.messages[channel]) n += msg.value("content", "") == content;
    });
    return n;
}

}  // namespace

// The machine sleeps (the whole program stopped) while the own message's post waits for its answer
// and other members write: the answer and their messages come in meanwhile, and the server may cut
// the silent link. Woken, the window shows the own message once, sent once, and theirs.
TEST(LiveWindow, AStopOfTheWholeProgramLosesAndDoublesNothing) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the server cuts the link during the stop" : "the link stays");
        Live l;
        std::string why;
        if (!l.start(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(l.open_general()) << l.picture().dump();
        const std::string mine = "написано до сна", first = "пока ты спал", second = "и ещё одно";
        l.server.inject_fault(
            "POST",
            std::string(vdrm_test::kApi) + "/channels/" + std::to_string(demo::kGeneral) + "/messages",
            {.hold_midway = "post", .times = 1});
        type_in_composer(l, mine);
        l.x.key("Return");
        ASSERT_TRUE(wait_until([&] { return posts_to(l, demo::kGeneral) == 1; }, 5000))
            << "the post never came";
        ASSERT_EQ(::kill(l.client_pid(), SIGSTOP), 0);
        l.post_as("100000000000000002", demo::kGeneral, first);
        l.server.release("post");
        l.post_as("100000000000000002", demo::kGeneral, second);
        std::this_thread::sleep_for(2s);
        if (cut) l.server.hub().drop_sessions();
        std::this_thread::sleep_for(10s);
        ASSERT_EQ(::kill(l.client_pid(), SIGCONT), 0);
        const auto done = [&](const Picture& p) {
            return count_shown(p, mine) == 1 && row_at_rest(p, first) && row_at_rest(p, second);
        };
        EXPECT_TRUE(l.wait(done, steady_ms(), 10000)) << l.picture().dump();
        // Whatever the reconnect's reload brings after the picture came changes none of it.
        std::this_thread::sleep_for(1s);
        l.drain();
        EXPECT_EQ(count_shown(l.picture(), mine), 1) << l.picture().dump();
        EXPECT_EQ(count_shown(l.picture(), first), 1) << l.picture().dump();
        EXPECT_EQ(posts_to(l, demo::kGeneral), 1u) << "the post went out again";
        EXPECT_EQ(stored(l, demo::kGeneral, mine), 1u);
        EXPECT_TRUE(l.client_alive()) << l.client_end();
    }
}

namespace {

// How many of the client's texts on the link began with {"t":"<kind>".
std::size_t sent_of(Live& l, const std::string& kind) {
    std::size_t n = 0;
    for (const auto& t : l.server.hub().texts())
        n += t.text.find("\"t\":\"" + kind + "\"") != std::string::npos;
    return n;
}

}  // namespace

// The machine sleeps during a call with a screen share, the capture helper going on writing into a
// pipe nobody reads, and the server cuts the silent link: woken, the program joins the call again
// and announces its share anew, which is still live with its helper.
TEST(LiveWindow, AStopOfTheWholeProgramInACallWithAShare) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    join_chatter(l);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(share_the_screen(l)) << l.picture().dump();
    const int helper = helper_pid(l, "--source");
    ASSERT_NE(helper, 0) << "no capture helper runs";
    const std::size_t joins = sent_of(l, "join_voice"), starts = sent_of(l, "media_start");
    ASSERT_GT(starts, 0u);

    ASSERT_EQ(::kill(l.client_pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(2s);
    l.server.hub().drop_sessions();
    std::this_thread::sleep_for(10s);
    ASSERT_EQ(::kill(l.client_pid(), SIGCONT), 0);

    EXPECT_TRUE(wait_until(
        [&] { return sent_of(l, "join_voice") > joins && sent_of(l, "media_start") > starts; }, 15000))
        << "never back in the call with the share";
    EXPECT_TRUE(see(
        l, [](const Picture& p) { return p.shown_id("voice-own-stream"); }, 5000))
        << l.picture().dump();
    EXPECT_EQ(helper_pid(l, "--source"), helper) << "the share's helper did not go on";
    EXPECT_TRUE(l.client_alive()) << l.client_end();
}
