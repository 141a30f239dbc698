#pragma once

// The model every context menu is built on: its rows, the separator clean-up, the one open-menu
// slot with its submenu, and the guard that keeps an element's menu from reopening on the click
// that just closed it. No drawing here; everything runs on the UI thread.

#include "records/user.h"
#include "tfw/element.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct AppView;

// What a leaf row does; shared by the row, its copies and a running activation.
using MenuAction = std::shared_ptr<const std::function<void()>>;

struct CtxMenuItem {
    std::string label;
    std::vector<CtxMenuItem> children;
    std::optional<std::string> detail;
    std::string_view icon;  // a built-in icon name; empty: none
    MenuAction action;
    bool danger = false;
    bool accent = false;
    bool disabled = false;
    bool separator = false;

    // A leaf row: the label copied, no children, no detail, every flag clear.
    static CtxMenuItem row(std::string_view icon, std::string_view label, std::function<void()> action);
    static CtxMenuItem separator_row();
};

// Drops a separator at the start, one right after another and one at the end, also in submenus.
std::vector<CtxMenuItem> drop_redundant_separators(std::vector<CtxMenuItem> rows);

struct MenuAnchor {
    enum Kind : std::uint8_t { Point = 0, Element = 1 };
    std::uint8_t kind = Point;
    std::uint8_t flags = 0;
    float x = 0, y = 0, w = 0, h = 0;
    // The opening element's own box, when it records one: the menu follows it as it moves.
    std::shared_ptr<const tfw::Bounds> box;
};

inline constexpr float kDefaultMenuWidth = 226.f;
inline constexpr std::chrono::milliseconds kMenuReopenGuard{350};

struct ContextMenuState {
    std::optional<std::size_t> open_submenu;
    std::vector<CtxMenuItem> items;
    std::optional<UserBrief> voice_member;
    std::string_view key;
    std::int64_t id = 0;
    std::shared_ptr<std::vector<tfw::Bounds>> row_bounds;
    std::shared_ptr<tfw::Bounds> submenu_bounds;
    // The main panel as last laid out: its real size for the placement.
    std::shared_ptr<tfw::Bounds> panel_bounds;
    std::uint64_t generation = 0;
    std::uint64_t submenu_generation = 0;
    MenuAnchor anchor;
    float width = kDefaultMenuWidth;
    // Whether what the menu offers is still there (the roles a member may be given); asked before
    // each frame, the menu goes once it says no. Empty: the menu stays.
    std::function<bool(const AppView&)> still_offered;
};

// The last close of a guarded popup.
struct PopupCloseMark {
    std::string key;
    std::int64_t id = 0;
    std::chrono::steady_clock::time_point at;
};

// What the menu needs of the view that holds it.
struct MenuHost {
    std::uint64_t* overlay_seq = nullptr;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Closes the message menu, the quick reactions and the own-status popup (no close marks).
    std::function<void()> close_other_popups;
    std::function<void()> rerender;
};

struct ContextMenus {
    std::optional<ContextMenuState> context_menu;
    std::optional<PopupCloseMark> last_popup_close;

    // False when refused: nothing left after the clean-up, or an element's menu within 350 ms of
    // its own close. A refusal changes nothing.
    bool open(MenuHost& host, std::vector<CtxMenuItem> rows, MenuAnchor anchor, std::string_view key,
              std::int64_t id);
    // Closes with a close mark; nothing is recorded when no menu is open.
    void close(MenuHost& host);
    void activate_row(MenuHost& host, std::size_t row, MenuAction action, bool has_children);
    void hover_row(MenuHost& host, std::size_t row, bool has_children, bool hovered);
    void mouse_down_outside(MenuHost& host, float px, float py);
    // Escape: the submenu first, then the menu (without a close mark). False when nothing was open.
    bool escape(MenuHost& host);
    bool is_open(std::string_view key, std::int64_t id) const {
        return context_menu && context_menu->key == key && context_menu->id == id;
    }

  private:
    void set_submenu(MenuHost& host, std::optional<std::size_t> row);
};

}  // namespace tamvex
