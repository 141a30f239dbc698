#pragma once

// The settings kit: rows as data. A page lists its rows (a title, a hint, a toggle, chips, a step
// slider, a device list, a key capture, a text field with its counter, buttons) and
// `settings_page` draws them one under another; `settings_row` draws one row where a card, a
// dialog or the server editor places it itself. A row carries what it shows and what its controls
// do; the handlers run later, between frames, as every click handler does.

#include "tfw/element.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex::ui::rows {

using Action = std::function<void()>;

// A section heading: the accent marker and the title in spaced capitals.
struct Title {
    std::string_view text;
};

// A paragraph in the dim colour, with a divider line above it when asked.
struct Hint {
    std::string text;
    bool divider = false;
};

// A card-like row with a title, a description and a switch. `flip` gets the state the row showed;
// a row that is not `enabled` is dimmed and takes no click.
struct Toggle {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    bool on = false;
    std::function<void(bool shown)> flip;
    bool enabled = true;
};

// One choice chip (alone, it takes its share of the width of the row it stands in).
struct Chip {
    std::string_view id;
    std::string label;
    bool selected = false;
    Action pick;
    std::optional<tfw::Hsla> dot;  // a small square after the label (the status chips)
};

// Chips side by side, sharing the row's width; with a caption they stand in a card.
struct Chips {
    std::string_view caption;  // empty: the bare row
    std::vector<Chip> chips;
    float gap = 6;
    bool wrap = false;
    float opacity = 1.f;
};

// One choice out of several: chips with the ids "<name>-<index>", the chosen one selected; `pick`
// gets the index.
Chips select(std::string_view name, std::string_view caption, const std::vector<std::string_view>& labels,
             std::optional<std::size_t> chosen, std::function<void(std::size_t)> pick);

// A bar of `steps` equal cells ("<name>-<index>") with a fill and a knob at `selected`, and the
// value's text at its end. A left press on a cell calls `press`, a move over a cell with the left
// button held calls `drag` (none: `press`, but only for a cell other than the selected one), and
// the release over a cell calls `release`.
struct Slider {
    std::string_view name;
    std::string_view caption;  // empty: the bare bar
    std::size_t steps = 2;
    std::size_t selected = 0;
    std::string value_label;
    std::function<void(std::size_t)> press;
    std::function<void(std::size_t)> drag;
    Action release;
    float opacity = 1.f;
};

// The chosen device with a button that unfolds the list: "<name>-select", then, while open, the
// default entry "<name>-default", one "<name>-option-<index>" per device and "<name>-refresh".
// `pick` gets the device's index, none for the default entry.
struct DeviceList {
    std::string_view name;
    std::string_view caption;
    std::string chosen_label;
    bool open = false;
    std::string_view default_label;
    bool default_selected = false;
    std::vector<std::string> devices;
    // The devices' own ids, in the same order: with them an option's click is the box named after its
    // device, so a list that comes back shorter between the press and the release picks no other one.
    std::vector<std::string> device_ids;
    std::optional<std::size_t> selected_device;
    Action toggle;
    std::function<void(std::optional<std::size_t>)> pick;
    Action refresh;
    std::string hint;
    // Shown in the open list under the default entry when the system has no such device.
    std::string_view missing;
};

// One bindable key: its title and description, the bound key's text (none: `unbound_text`), a
// chip "<name>-<index>" that starts and cancels the capture and, while a key is bound, a clear
// button "<clear_name>-<index>".
struct KeyCapture {
    std::string_view name = "hk-set";
    std::string_view clear_name = "hk-clear";
    std::uint64_t index = 0;
    std::string_view title;
    std::string_view description;
    std::optional<std::string> key;
    bool capturing = false;
    std::string_view capturing_text = "Нажми клавишу…";
    std::string_view unbound_text = "Не задана";
    Action set;
    Action clear;
};

// A captioned card with a text input and its character counter (the count as typed against
// `limit`, red above it). A multi-line input aligns to the top of its frame.
struct TextField {
    std::string_view caption;
    tfw::TextInput* input = nullptr;
    std::size_t limit = 0;
    bool multiline = false;
};

// A plain button keeps its own width; a primary one is the accent chip of a form's main action,
// padded to its label or, with `fill`, taking the width its row leaves.
enum class ButtonLook : std::uint8_t { Plain, Primary };

struct Button {
    std::string_view id;
    std::string label;
    Action press;
    ButtonLook look = ButtonLook::Plain;
    bool fill = false;
    bool danger = false;  // the label in the danger colour
    float opacity = 1.f;  // below 1 while the action cannot run
};

// Buttons side by side, each sized as its look gives; `wrap` breaks a long row into lines, and a
// row that is not `centered` keeps its buttons at the top of the tallest.
struct Buttons {
    std::vector<Button> buttons;
    float gap = 8;
    bool wrap = false;
    bool centered = true;
};

// Anything a page draws itself (a preview, a list of lines).
struct Custom {
    tfw::Element element;
};

using Row = std::variant<Title, Hint, Toggle, Chip, Chips, Slider, DeviceList, KeyCapture, TextField, Button,
                         Buttons, Custom>;

struct PageLook {
    float width = 620;    // 0: the full width of the pane
    float max_width = 0;  // 0: none beyond the pane
    float gap = 12;
};

tfw::Element settings_row(Row row);
// The rows in one column, `look`'s width and gaps.
tfw::Element settings_page(std::vector<Row> rows, PageLook look = {});

// The count of an input's text in code points against its limit, for a card's top-right corner.
tfw::Element settings_char_counter(std::size_t count, std::size_t limit);

// The parts of a step bar, for a bar with fills of its own: the cells "<name>-<index>" laid over
// it, which take presses, moves and releases as a `Slider`'s do, and the 12 x 18 knob centred on
// `at` per cent of the bar's width, `top` px down.
tfw::Element step_cells(std::string_view name, std::size_t steps, std::size_t selected,
                        std::function<void(std::size_t)> press, std::function<void(std::size_t)> drag = {},
                        Action release = {});
tfw::Element step_knob(float at, float top, tfw::Hsla ground);

}  // namespace tamvex::ui::rows
