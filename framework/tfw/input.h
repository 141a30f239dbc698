#pragma once

#include <QColor>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QMimeData;

class QKeyEvent;

namespace tfw {

struct KeyEvent;

struct EnterEvent {
    bool shift = false;
    bool ctrl = false;
    bool handled = true;  // false lets the editor insert the line break itself
};

// A text input that outlives frames: the application owns it, the layout places its Qt widget on
// the window's canvas every frame, so caret, selection and undo survive re-renders.
class TextInput {
  public:
    enum class Mode { SingleLine, MultiLine };
    explicit TextInput(Mode mode = Mode::SingleLine);
    ~TextInput();
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    std::string value() const;  // UTF-8
    void set_value(std::string_view utf8);
    // How many times the program put another text in while no key of the input's own was under way
    // (a server's event, an answer): a held key's repeats stop there.
    std::uint64_t texts_from_outside() const { return texts_from_outside_; }
    void set_placeholder(std::string_view utf8);
    // Single-line only: the text is drawn as dots and cannot be copied, cut or dragged out.
    void set_masked(bool masked);
    bool masked() const;
    // Selection and caret in UTF-8 byte offsets.
    std::pair<std::size_t, std::size_t> selection() const;
    void set_selection(std::size_t start, std::size_t end);
    std::size_t caret() const;
    void set_caret(std::size_t byte_offset);
    std::string selected_text() const;
    // Inserts at the caret in place of the selection; the caret ends after the inserted text.
    void replace_selection(std::string_view utf8);
    void select_all();
    // Moves the caret to the start of the next word (or of this or the previous one going back);
    // `extend` keeps the selection's anchor, as Shift does.
    void move_word(bool forward, bool extend = false);
    // Takes the keyboard focus and starts the caret's blink anew, visible at once.
    void focus();
    // A press on the window decides where the keys go: a veil's passing no longer gives them back.
    void keep_keys_where_they_are() { keys_to_veil_ = false; }
    // Hidden while it is scrolled out of view: keys it held come back when it shows again, if they
    // are still on the window then (as after a veil).
    void unplace_keeping_keys();
    bool has_focus() const;
    // Longest value in code points; 0: no limit. Longer input is cut at the limit.
    void set_max_length(std::size_t code_points);
    // Asked with the whole text an edit would produce; false refuses the edit, the text stays as it
    // was. Texts the program sets are not asked.
    void set_validator(std::function<bool(std::string_view)> fn);
    // Duration of the editor's own animations in ms, at most 200; 0: none. Returns whether the
    // stored value changed (only then does a running animation stop).
    bool set_animation_ms(std::uint32_t ms);
    std::uint32_t animation_ms() const { return animation_ms_; }
    // Multi-line: height grows with the content between these line counts.
    void set_lines(int min_lines, int max_lines);
    void set_font(std::string_view family, float size);

    void on_change(std::function<void(const std::string&)> fn) { on_change_ = std::move(fn); }
    void on_enter(std::function<void(EnterEvent&)> fn) { on_enter_ = std::move(fn); }
    void on_focus_change(std::function<void(bool)> fn) { on_focus_ = std::move(fn); }
    // Runs before a paste; returning true means the handler took it (files, pictures) and the
    // editor inserts nothing.
    void on_paste(std::function<bool(const QMimeData&)> fn) { on_paste_ = std::move(fn); }

    // Sees every key before the editor does; returning true takes it (the editor never sees it and
    // the window builds a new frame). Keys the editor leaves alone (Escape) then go to the input's
    // element and its ancestors in the window.
    void on_key(std::function<bool(KeyEvent&)> fn) { on_key_ = std::move(fn); }

    float preferred_height(float width) const;
    QWidget* widget() const { return widget_; }
    bool undo_available() const;
    void undo();

    // Used by the window.
    // `shown`: the part left visible in widget coordinates; empty for all of it. `opacity`: that of
    // the element, its layer's fade included: the editor is drawn through an opacity effect below 1.
    // `veils`: translucent fills of higher layers over parts of it (a dialog's dim backdrop, a
    // window fading in), in paint order, in widget coordinates: the editor is drawn tinted by them
    // as the canvas under it is, and takes neither the pointer nor the keys while under one, unless
    // `keys_stay` (a layer only fading in over part of it).
    struct Veil {
        QRegion region;
        QColor color;       // its alpha is the fill's, its layer's fade included
        bool dims = false;  // a translucent fill that stays at rest, not only a fade
    };
    void place(QWidget* canvas, const QRectF& rect, float scale, const QRegion& shown = {}, float opacity = 1,
               std::vector<Veil> veils = {}, bool keys_stay = false);
    void unplace();
    bool placed() const { return placed_; }
    // The opacity the editor is drawn with now: 0 while it is not shown.
    float shown_opacity() const;
    // The strongest veil over the editor as last placed (its alpha), 0 for none.
    float shown_veil() const;
    // The window that placed it: asked for a frame, for the next element on Tab, and offered
    // every key first.
    void set_host(std::function<void()> notify, std::function<void(bool)> tab,
                  std::function<bool(const QKeyEvent&)> key);

  private:
    friend class InputFilter;
    void changed();
    // What the editor's look depends on, as one number; none while it may change on its own (it has
    // the keys and blinks its caret, the pointer is over it).
    std::optional<std::size_t> look_key() const;
    void restart_blink();
    Mode mode_;
    QPointer<QWidget> widget_;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* plain_ = nullptr;
    QObject* filter_ = nullptr;
    std::size_t max_cp_ = 0;
    int min_lines_ = 1, max_lines_ = 1;
    bool placed_ = false;
    bool veiled_ = false;         // under a higher layer's translucent fill
    bool veil_keeps_keys_ = false;  // and keeps the keys under it
    bool focus_pending_ = false;  // asked for the focus before it was shown
    bool keys_to_veil_ = false;   // a veil took the keys, and no press or other input has since
    bool in_change_ = false;
    int own_key_ = 0;  // a key press of its own, or the change it made, is under way
    std::uint64_t texts_from_outside_ = 0;
    bool restarting_blink_ = false;
    // A single-line editor drops its selection when the keys leave it for another widget; kept to
    // be shown again when the window gives them back (the layer over it closed), as a multi-line
    // one keeps its own. The text and the caret tell that nothing moved meanwhile.
    struct LeftSelection {
        QString text;
        int anchor = 0, caret = 0;
    };
    std::optional<LeftSelection> left_selection_;
    std::uint32_t animation_ms_ = 0;
    std::function<bool(std::string_view)> validator_;
    std::string accepted_;  // multi-line: the last text the validator let through
    uint64_t theme_gen_ = ~0ull;
    std::function<void(const std::string&)> on_change_;
    std::function<void(EnterEvent&)> on_enter_;
    std::function<void(bool)> on_focus_;
    std::function<bool(const QMimeData&)> on_paste_;
    std::function<bool(KeyEvent&)> on_key_;
    std::function<void()> host_notify_;  // the window that placed it last
    std::function<void(bool)> host_tab_;
    std::function<bool(const QKeyEvent&)> host_key_;  // the window's key listener, first of all
};

}  // namespace tfw
