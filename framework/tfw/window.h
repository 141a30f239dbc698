#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tfw/arena.h"
#include "tfw/clock.h"
#include "tfw/damage.h"
#include "tfw/element.h"
#include "tfw/paint.h"
#include "tfw/state.h"

class QTimer;

class QScreen;

namespace tfw {

struct AnimatedFrames;
class Canvas;
struct LayoutEnv;
struct ResolveEnv;

// The debug paint log: after each painted frame every window appends one JSON line to this file
// (the texts it drew, their boxes and effective opacity). An empty path ends it; false when the
// file cannot be opened.
bool set_paint_log(const std::string& path);

struct WindowOptions {
    // A pop-out's close never ends the application: with the main window hidden (in the
    // notification area) it would take the whole program with it.
    enum class Kind { Main, PopOut };
    Kind kind = Kind::Main;
    std::string title;
    std::string app_id;
    QRect bounds{0, 0, 1280, 800};  // windowed bounds; centred on the display when at 0,0
    bool fullscreen = false;
    QScreen* display = nullptr;
    QSize min_size{0, 0};
    bool focus = true;
    bool show = true;
    // Off: the owner asks for the backing store's fault-in itself (prefault_backing_store), once it
    // has started the threads it starts before the first paint.
    bool prefault_at_show = true;
    bool movable = true;
    bool resizable = true;
    bool minimizable = true;
    bool frameless = true;   // our own title bar draws the window controls
    Clock* clock = nullptr;  // system clock when null
    bool always_on_top = false;
    QSize aspect_ratio{0, 0};  // kept while resizing (width : height) when both are set
    double tooltip_delay_ms = 500;
};

// One window: its build step returns the root element; the layer lays it out, paints it on one
// canvas widget and routes input to the elements' handlers. Frames run only after notify().
// How long after its last frame a window keeps the memory of the frame before it.
inline constexpr int kSpareArenaKeepMs = 2000;

class Window : public QObject {
    Q_OBJECT
  public:
    using Build = std::function<Element(Window&)>;
    Window(WindowOptions opts, Build build);
    ~Window() override;

    // Asks for a new frame (build, layout, paint) on the next event-loop turn; coalesced.
    void notify();
    // What looks of the last frame follow has changed (Element::follow_look): they run again on
    // the frame the window has, repainting only what they change; a whole frame when they change
    // more than looks and places.
    void restyle_looks();
    // Runs a pending frame now (tests, and before reading the tree).
    void flush();
    // Builds and lays out a frame at once.
    void run_frame();

    QWidget* widget() const;
    Clock& clock() const { return *clock_; }
    StateStore& state() { return state_; }
    const WindowOptions& options() const { return opts_; }
    bool is_active() const;
    qreal scale_factor() const;
    QSizeF logical_size() const;

    Node* root() const { return root_; }
    Node* find(std::string_view id) const;
    // Whether some of the box of this id in the last frame shows: inside the window and the boxes
    // that clip it, and not wholly under the opaque fill of a layer painted after it. What could
    // show it again (a layer going, a scroll) builds a frame of its own.
    bool shows(std::string_view id) const;
    Node* find_key(uint64_t key) const;
    Node* hit_test(QPointF pos) const;
    // Whether a press at the element's middle would land on it (no layer has come over it).
    bool reachable(const Node* n) const;
    // Whether a layer painted after the element's own lies over all of it that the window shows
    // (a dialog's backdrop over the chat); a menu beside or over a part of it does not.
    bool covered_by_layer(const Node* n) const;

    // Keys: bind "ctrl-c" to an action inside the elements marked with a key context.
    void bind_key(std::string_view keystroke, std::string_view action, std::string_view context);
    // Sees every key press of the window before the focused element or input does (once, also
    // when an input passes the key on to the window); true consumes it.
    void set_key_listener(std::function<bool(const KeyEvent&)> fn) { key_listener_ = std::move(fn); }
    // Focus for key events: the element with this id gets them first (then its ancestors).
    void focus_element(std::string_view id);
    uint64_t focused_key() const { return focus_key_; }
    // Whether Tab, not a press, chose what `focused_key` names.
    bool focused_by_keys() const { return focus_by_keys_; }
    // Tab order: inputs and focusable elements in tree order (inside the top layer when it has
    // any); forward false goes back. The theme's focus ring marks an element reached this way.
    void focus_next(bool forward = true);
    // Whether Tab has brought the ring to an element (an input Tab reached shows its own look).
    bool focus_ring_shown() const;

    // Plain scroll containers, by id, on the last frame's layout: offsets in px from the top.
    float scroll_offset(std::string_view container) const;
    void set_scroll(std::string_view container, float y);
    void scroll_by(std::string_view container, float dy);
    // Scrolls so that `child` (a descendant of `container`) sits as `align` asks.
    void scroll_to(std::string_view container, std::string_view child,
                   ScrollAlign align = ScrollAlign::Start);

    // A selection whose first row its list left unbuilt, far from the view, has a frame build
    // every row to it first: the text holds them all.
    std::string selected_text();
    void clear_selection();
    // Puts the selected text without its outer white space on the clipboard; false (and the
    // clipboard untouched) when that leaves nothing, or when a layer has come over the whole box
    // the selection keeps to (the chat's selection under a dialog): the keys copy what is seen.
    bool copy_selection();
    // Where the desktop has a selection of its own (X11), a text selected with the pointer is
    // offered as it, for the middle button to paste here or in another program.
    void offer_selection();
    bool dragging() const { return drag_active_; }

    void show();
    void hide();
    void close();
    void minimize();
    void toggle_maximize();
    void set_fullscreen(bool on);
    void set_always_on_top(bool on);

    // Paints the current frame into a picture at a scale factor (inputs included).
    QImage render(qreal dpr) const;
    // The parts of the window asked to be repainted since the last call: what frames changed (all
    // of the window when unsure) and what hover looks and the like repaint.
    QRegion take_repaints() { return std::exchange(asked_, QRegion()); }
    // Paints `part` of the current frame over a picture of the last one, as the window does; with
    // `texts`, what the paint log would tell of it.
    void repaint_part(QImage& onto, const QRegion& part, std::vector<PaintedText>* texts = nullptr) const;

    uint64_t frames_built() const { return frames_built_; }
    uint64_t frames_painted() const { return frames_painted_; }
    // The last paint left out emoji whose pictures were not made yet (it paints them on arrival).
    bool emoji_left_out() const { return emoji_left_out_; }
    // A frame is asked for, or built and not painted yet.
    bool frame_waiting() const { return frame_pending_ || paint_due_; }
    uint64_t restyles() const { return restyles_; }
    // The window moves the windowing system was asked for (a drag on a Drag window control).
    uint64_t system_moves() const { return system_moves_; }
    // Steps of look animations run on a kept frame (Element::animate_look).
    uint64_t look_steps() const { return look_steps_; }
    uint64_t hit_tests() const { return hit_tests_; }
    // Look steps painted straight into the backing store and handed to the display.
    uint64_t direct_presents() const;
    // Look steps painted over the pixels they kept under their box.
    uint64_t steps_over_kept() const { return steps_over_kept_; }
    // Of those, the steps that put back a finished picture of an earlier step with the same looks.
    uint64_t steps_from_finished() const { return steps_from_finished_; }
    // Bytes the finished pictures of look steps hold now.
    std::size_t finished_bytes() const { return finished_bytes_; }
    // Bytes of pixels copied out from under top layers, and put back, since the window opened.
    uint64_t under_bytes() const { return under_bytes_; }
    // Waits for the X server to be done with the last put taken at rest, between frames.
    uint64_t store_settles() const;
    // No frame is asked for or waits for its paint, and no animation, glide or auto-scroll runs.
    bool at_rest() const;
    uint64_t last_painted_elements() const { return last_painted_; }
    QRect last_paint_rect() const { return last_paint_rect_; }
    // A tooltip is drawn (one due but held back from over a layer is not).
    bool tooltip_visible() const;
    void on_closed(std::function<void()> fn) { on_closed_ = std::move(fn); }
    // Runs `fn` once on the event-loop turn after the first painted frame (at once, queued, when
    // one was painted already): slow set-up that the first picture need not wait for.
    void after_first_paint(std::function<void()> fn);
    // Faults the shown window's backing store in on a thread of its own, ahead of the first paint;
    // once a window.
    void prefault_backing_store();
    // As after_first_paint, but when a frame was asked for by then (the reply the start waited
    // for came while the first frame painted), once that frame is built and painted: set-up that
    // no picture needs waits for the window's first frames rather than holding up the second.
    void after_first_frames(std::function<void()> fn);

  protected:
    bool event(QEvent* e) override;

  private:
    friend class Canvas;
    void build_frame();
    void build_overlay(bool with_tip = true);
    // Whether a tip at `tip` would lie over a layer drawn above the layer `owner` is in.
    bool tip_covers_layer_over(const Node* owner, const QRectF& tip) const;
    void layout_frame();
    // Keeps the frame timer running while some element of the frame asked for the next frame.
    void arm_frame_timer(bool live, double frame_ms);
    // Hidden by its program after it was shown (put away in the notification area) or minimised:
    // what moves in it waits until it shows again.
    bool put_away() const;
    // Runs the last frame's look animations again on its tree and repaints their boxes; a whole
    // frame instead when one of them would change more than looks.
    // `timed`: the look timer's step, which also runs the clock's looks.
    void step_looks(bool timed);
    // `only_repeating`: every look that moves repeats (a wave of dots, a pulse), and the slower of
    // the window's two frame intervals does for them.
    void arm_look_timer(bool only_repeating);
    std::vector<uint64_t> key_focus_chain() const;
    void restyle(bool relayout);
    // The background and the frame inside `part`; `covered`: what an opaque layer covers is left out.
    void paint_part(QPainter& p, const QRect& part, qreal dpr, PaintEnv& env, bool covered = true) const;
    // `region` (inside `part`), its few boxes far apart each painted on its own.
    static constexpr int kApartBoxes = 8;
    void paint_apart(QPainter& p, const QRect& part, const QRegion& region, qreal dpr, PaintEnv& env) const;
    // The opaque box a paint of `part` starts at (see opaque_start), kept for the next step's part.
    const Node* start_for(const QRect& part, qreal dpr) const;
    struct StartCache {
        const Node* node = nullptr;
        QRect part;
        qreal dpr = 0;
        uint32_t frame = 0;
        uint64_t restyles = 0;
    };
    mutable StartCache start_cache_;
    // The opaque layer a paint of `clip` leaves out what lies under, chosen from this frame's layers.
    OpaqueCover cover(const QRectF& clip, qreal dpr) const;
    void paint(QPainter& p, const QRectF& clip, qreal dpr, PaintEnv& env, const OpaqueCover& cover) const;
    // The canvas takes the keys on a press: which input had them first.
    void note_press_focus();
    void return_focus_from_layers();
    void return_ring_from_layers(bool on_canvas);
    void ring_to_what_replaced(bool on_canvas);
    void note_ring_path(const Node* n);
    Node* stop_of_moved_item(const Node* n) const;
    bool left_its_item(const Node* n) const;
    std::vector<Node*> path_to(Node* n) const;
    void update_hover(QPointF pos, Node* hit);
    Node* scrollbar_at(Node* hit, QPointF pos) const;
    // A press here is the windowing system's (the title bar's own areas), not the window's.
    bool on_window_control_at(QPointF pos);
    // What the bars of the scroll containers of these keys paint (those still in the frame).
    QRegion scrollbar_boxes(uint64_t a, uint64_t b) const;
    void set_tooltip_target(Node* n);
    // A key press puts a tip shown or due away (a modifier alone does not); true when it did.
    bool put_tip_away(const QKeyEvent& k);
    // Whether, in the frame just laid out, the pointer is still over the element whose tip shows.
    bool tip_still_under_pointer(const Node* tip_owner) const;
    void dispatch(std::vector<Node*>& path, HandlerType t, Event& ev, bool capture_phase, bool bubble_phase);

    void mouse_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl, std::uint64_t stamp_ms);
    MouseEvent begin_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, int clicks,
                           std::uint64_t stamp_ms, std::vector<Node*>& path);
    void press_takes_layer_focus(const std::vector<uint64_t>& pressed);
    void run_window_control(const std::vector<Node*>& path);
    Node* pointer_focus_box() const;
    void press_by_key(Node* f);
    // A press a native input took for itself: the elements around it see it in the capture phase.
    void input_press(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms);
    void input_release(QPointF pos);
    void end_drag(QPointF pos, Node* under);
    // The frame just laid out has neither the element a drag began on nor the list it lay in (the
    // view was replaced under the drag: a sign-out, another server): the drag ends with no drop.
    void end_drag_without_source(Node* under);
    void drag_over(QPointF pos, Node* under);
    // The pointer and the drop places on its path with their boxes, as the last drag-over saw them.
    std::vector<std::pair<uint64_t, QRectF>> drop_places(QPointF pos, Node* under) const;
    void mouse_release(QPointF pos, Qt::MouseButton b, Qt::KeyboardModifiers m, std::uint64_t stamp_ms);
    void mouse_move(QPointF pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers m);
    void mouse_enter(QPointF pos);
    void mouse_leave();
    // The window moved on the screen (a move, a resize from its left or top edge) under a pointer
    // that did not: no pointer event says so, and what lies under it is another element now.
    void window_moved(QPoint by);
    void wheel(QPointF pos, QPointF delta, Qt::KeyboardModifiers m, bool smooth = false);
    // Scrolls a container or list by dy (positive shows later content), gliding when smooth.
    void scroll_node(uint64_t key, float dy, bool smooth);
    void apply_scroll(uint64_t key, float dy);
    // Moves each glide to where it is at `now`; ended glides go.
    void stop_glides();
    void glide_step(double now);
    void glide_tick();
    void update_auto_scroll(Node* hit, QPointF pos);
    void auto_scroll_tick();
    void extend_selection(QPointF pos, Node* hit);
    Node* selection_scope(Node* n) const;
    // The selection on this frame's tree, ends in order; none when an end is not in it.
    std::optional<Selection> current_selection() const;
    VirtualList* held_list() const;
    void let_go_of_held_row();
    bool key_press(int key, Qt::KeyboardModifiers m, const QString& text, bool repeat = false);
    // The key listener's turn; `from_input` marks a press an input saw first.
    bool listen_key(const QKeyEvent& k, bool from_input);
    bool repeat_went_elsewhere(const QKeyEvent& k);
    // Keeps a key that came while a click waits for its release; true when kept.
    bool hold_key_for_click(const QKeyEvent& k);
    // The click ended (or can no longer come): the kept keys go, in order, where the keys are now.
    void give_keys_held_for_click();
    bool file_drag(QPointF pos, const std::vector<QString>* drop_paths);
    // The innermost element on the way to `hit` that takes files, or 0.
    uint64_t file_drop_key(Node* hit) const;
    void set_file_drop_target(uint64_t key);
    void end_file_drag();
    void fill_text_hit(MouseEvent& ev, Node* target) const;
    void update_cursor(Node* hit);
    bool page_key(Node* from, int key, bool repeat);
    void focus_step(bool forward, uint64_t from_key);
    void play_animated(const std::vector<Node*>& nodes);
    bool seen_in_window(const Node* n, const QRectF& window) const;
    // The largest opaque fill of the layers painted after the one `n` lies in, over `r`.
    OpaqueCover cover_after(const Node* n, const QRectF& r) const;
    // Whether nothing `n` paints, with a glow grown by kLookReach, can show: cut away by the boxes
    // that clip it, or under the opaque fill of a layer painted after it (`over`, when asked).
    bool out_of_sight(const Node* n, OpaqueCover* over = nullptr) const;
    // How far past its box a look's step may paint at most (a speaking ring's growing glow).
    static constexpr int kLookReach = 24;
    void update_span_hover(Node* hit, QPointF pos);
    void keep_aspect();

    WindowOptions opts_;
    Build build_;
    Clock* clock_;
    std::unique_ptr<Canvas> canvas_;
    Arena arenas_[2];
    int arena_ix_ = 0;
    // Gives the spare arena's pages back once frames stop (see run_frame).
    QTimer* spare_arena_trim_ = nullptr;
    Node* root_ = nullptr;
    Node* overlay_ = nullptr;  // tooltip and drag picture
    StateStore state_;
    std::unique_ptr<ResolveEnv> resolve_;
    // With a guard on the widget: an input the application already destroyed is skipped.
    std::vector<std::pair<TextInput*, QPointer<QWidget>>> placed_inputs_;
    std::vector<std::pair<TextInput*, QPointer<QWidget>>> away_inputs_;  // scrolled out of view
    std::vector<Node*> lists_;
    std::vector<std::pair<TextInput*, uint64_t>> input_keys_;  // placed inputs and their element keys
    std::vector<Node*> layers_;                                // paint order of the current frame's layers
    // What the pixels show, for the next frame to repaint only what changed: each box of the last
    // frame by key, with what it may paint; and the window's own state that paint reads.
    ShownTable shown_, next_shown_;
    // The text cache's retirements when the last frame was laid out: a frame takes the last one's
    // layout over only while none of its text layouts can have gone since.
    uint64_t laid_out_retirements_ = ~uint64_t(0);
    struct ShownState {
        uint64_t sel_a = 0, sel_b = 0, focus = 0, scrollbar = 0;
        int pos_a = 0, pos_b = 0;
        bool keyboard_focus = false, overlay = false;
        QSizeF size;
        friend bool operator==(const ShownState&, const ShownState&) = default;
    } shown_state_;
    ShownState shown_now() const;
    // Each text the selection marked as the pixels show it (asked to be painted): its part, box and
    // layout, for the next change of the selection to repaint only the lines it changes.
    struct SelMark {
        uint64_t key;
        int a, e;
        QRectF box;
        const TextBlock* block;
        int length;
    };
    std::vector<SelMark> sel_marks_;
    // What the selection now marks differently from `sel_marks_`, which takes the new marks.
    QRegion selection_moved();
    bool repaint_all_ = true;
    QRect overlay_box_;  // what the last frame's tooltip and dragged picture may paint
    QRegion asked_;
    QRegion restyled_;  // looks changed by a restyle that left the repaint to the next frame
    // `at_once`: painted and handed to the display now where the window can (see Canvas).
    // `layer`: the key of the layer on the tree the part lies in, when all of it does.
    void ask_repaint(const QRegion& part, bool at_once = false, uint64_t layer = 0);
    void queue_repaint(const QRegion& part, bool at_once = false);  // a frame's own: the kept stay
    // The part of the window this frame changes (all of it when unsure), and what it shows kept.
    QRegion changed_since_shown();
    mutable uint64_t hit_tests_ = 0;
    bool frame_pending_ = false;
    bool paint_due_ = false;  // a frame was built since the canvas last painted
    uint64_t due_in_ = 0;     // the layer all the asks since then lie in (a key), if one is
    bool anim_timer_ = false;
    bool rested_away_ = false;  // a frame left its animations waiting while the window was put away
    uint64_t anim_timer_id_ = 0;
    std::vector<LookAnim> looks_;  // of the current frame
    QRegion looked_;               // what look steps painted since the last frame
    // A frame that only brought a new top layer: its paint lays the layer over the pixels there,
    // which are the frame's tree and older layers already.
    const Node* over_kept_ = nullptr;
    QRegion inputs_under_top_;  // the shown parts of editors not painted in the top layer
    QRegion over_kept_part_;
    uint64_t cover_top_ = 0;  // the top layer of the last frame compared (0: none)
    const Node* over_kept_next_ = nullptr;  // what changed_since_shown found for the frame
    QRegion over_kept_next_part_;
    // The few boxes under it the frame changed too (the button that opened it): painted anew
    // under it.
    QRegion over_below_, over_below_next_;
    // The layer painted after all the others, holding every layer inside it; null when none is.
    const Node* top_layer() const;
    // Whether the layer is the top one and nothing is drawn over it (a focus ring, a tooltip).
    bool only_layer_on_top(const Node* layer) const;
    bool may_paint_over_kept(const Node* layer, bool under) const;
    // What the pixels under the top layer show without it (the tree and the lower layers), kept by
    // the last paint that painted them: while only that layer changes (a fade), a frame puts them
    // back and paints the layer over them rather than the tree again. `texts` for the paint log.
    struct Under {
        uint64_t layer = 0;  // its key; 0: nothing kept
        QRect rect;          // what a paint over them may cover
        // Inside the layer's own opaque fill, which paints over every pixel there: not kept.
        QRect left_out;
        std::vector<QRect> pieces;  // `rect` less `left_out`
        QImage pixels;  // the pieces' device pixels, stacked from the top left of a picture kept for the next time
        struct Text {
            char kind;
            std::string text, id;
            QRectF box;
            qreal opacity;
        };
        std::vector<Text> texts;
    } under_;
    // The texts on the window as the paint log has told them so far, kept only while it is on: a
    // new layer laid over the pixels there tells again in its line those it leaves showing.
    std::vector<Under::Text> logged_;
    void log_shown(const QRect& area, const std::vector<PaintedText>& texts);
    // What the pixels under a look's box show, kept by the paint of one of its steps: while only
    // that box changes (a speaking ring's glow), a step puts them back and paints the box and what
    // lies over it rather than everything under it again (a panel's gradient, the rows around).
    struct LookUnder {
        const Node* node = nullptr;  // null: nothing kept
        uint32_t frame = 0;
        uint64_t restyles = 0;
        ShownState state;
        qreal dpr = 0;
        QRegion region;  // the pixels kept, of those in its bounding box
        QImage pixels;   // the box's device pixels in the top left of a picture kept for the next time
        std::vector<Under::Text> texts;  // what they show, for the paint log
        uint64_t used = 0;                // when a step last painted over them
        uint64_t kept_no = 0;             // which keeping of pixels these are (each is a new number)
    };
    std::array<LookUnder, 4> look_under_;
    uint64_t look_under_uses_ = 0, look_keeps_ = 0;
    // What a step over kept pixels left in its boxes, by every look's style and box as it painted
    // them: a step that brings the same looks back over the same kept pixels (a level that returns)
    // copies them rather than painting the glow again. The tree, the window's state and what lies
    // under are those of the kept pixels, which any other paint there drops.
    struct Finished {
        uint64_t kept_no = 0;
        std::vector<std::byte> looks;
        QRegion region;
        std::vector<QRect> rects;  // device boxes, their pixels row after row in `pixels`
        std::unique_ptr<uchar[]> pixels;
        std::size_t size = 0, room = 0;  // bytes used and held
        std::vector<Under::Text> texts;
        uint64_t used = 0;
    };
    std::vector<Finished> finished_;
    std::size_t finished_bytes_ = 0;
    // The buffer of the picture dropped last, taken by the next one it holds: no allocation, no
    // fresh pages and no zeroing at a miss.
    std::unique_ptr<uchar[]> finished_spare_;
    std::size_t finished_spare_room_ = 0;
    void spare_finished(Finished& f);
    void drop_unheld_finished();  // those over pixels no longer kept
    // The look boxes of the frame before, and whether a step moved one: a frame whose looks paint
    // as the steps left them keeps the pixels kept under them and their finished pictures.
    std::vector<const Node*> looks_before_;
    bool looks_moved_ = false;
    std::vector<std::pair<const Node*, const Node*>> looks_held_;  // old box, its box in this frame
    bool looks_still_shown();
    void keep_looks_under();
    uint64_t steps_from_finished_ = 0;
    static constexpr std::size_t kFinishedBudget = std::size_t(4) << 20;
    static constexpr std::size_t kFinishedMax = 32;
    // Every look's node style and box, byte for byte.
    std::vector<std::byte> looks_painted() const;
    void keep_finished(const QImage& store, const QRegion& region, qreal dpr, uint64_t kept_no,
                       std::vector<std::byte> looks, std::vector<Under::Text> texts);
    const Node* stepping_ = nullptr;    // the first box the look step asking for a repaint changed
    const Node* look_paint_ = nullptr;  // the repaint waiting is that step's alone, of this part
    QRegion look_paint_part_;
    uint64_t steps_over_kept_ = 0;
    bool paint_over_look_under(QPainter& p, const QImage& store, const QRegion& region, qreal dpr,
                               PaintEnv& env);
    bool paint_over_look_under(QPainter& p, const QImage& store, const Node* n, const QRegion& region, qreal dpr,
                               PaintEnv& env);
    // The step's boxes in groups that lie apart, each with the first box of its own that changed:
    // each is painted over the pixels kept under that box. Empty: one group.
    struct StepGroup {
        const Node* first;
        QRegion region;
    };
    std::vector<StepGroup> stepping_groups_, look_paint_groups_;
    bool over_under_ = false, over_under_next_ = false;  // the frame over the kept layer puts them back
    const Node* keep_under_ = nullptr;                   // the layer whose under-pixels the paint keeps
    const Node* keep_under_next_ = nullptr;
    // The canvas's paint of `region` into the window's own picture: a new top layer is laid over
    // the pixels there when it is all the frame changes; a changed one over those kept under it.
    void paint_on_store(QPainter& p, QImage& store, const QRect& part, qreal dpr, PaintEnv& env,
                        const QRegion& region);
    // The pixels of `r` in the store as those under `layer`, with the texts painted there (paint log).
    void keep_under(const QImage& store, const QRect& r, qreal dpr, const Node* layer,
                    const std::vector<PaintedText>* texts, const QRect& left_out = {});
    // The whole pixels of `r` the layer's own opaque fill covers, at full strength (none when it
    // does not cover any).
    QRect opaque_inside(const Node* layer, const QRect& r, qreal dpr) const;
    // Whether the pixels kept under `layer` still hold what a paint of it lets show.
    bool under_still_holds(const Node* layer, qreal dpr) const;
    uint64_t under_bytes_ = 0;
    // A new top layer laid over the store's pixels, which are kept as those under it.
    void lay_over_store(QPainter& p, QImage& store, const QRect& part, qreal dpr, PaintEnv& env,
                        const QRegion& region, bool one_to_one);
    uint64_t look_timer_ = 0, look_steps_ = 0;
    double look_due_ = -1e9;  // when the look timer was last due, on the window's clock
    uint32_t frame_no_ = 0;
    uint64_t frames_built_ = 0, frames_painted_ = 0, restyles_ = 0, last_painted_ = 0;
    bool emoji_left_out_ = false;
    QRect last_paint_rect_;

    // pointer
    QPointF pointer_{-1, -1};
    bool pointer_in_ = false;
    bool pointer_left_ = false;  // a leave was heard: an enter brings the pointer back
    // Where the last pointer event put the pointer on the screen: a window moved under a still
    // pointer finds it there, whichever of the move and the enter it causes comes first.
    std::optional<QPointF> pointer_screen_;
    std::vector<uint64_t> hover_keys_;
    std::vector<uint64_t> press_keys_;
    QPointF held_pointer(QPointF pos) const;  // pos kept inside the pointer holder
    QPointF press_pos_;
    Qt::MouseButton press_button_ = Qt::NoButton;
    int press_clicks_ = 1;  // the click count of that press, which its click carries
    uint64_t drag_source_ = 0;
    // What the drag under way began on (its element with an id) and the list holding it, if any.
    uint64_t drag_from_ = 0, drag_from_list_ = 0;
    // A press on a Drag control waits for the pointer to move before the windowing system takes it:
    // taken at the press, the pointer is the window manager's, and a double click never arrives.
    bool system_move_pending_ = false;
    uint64_t system_moves_ = 0;
    uint64_t pointer_holder_ = 0;  // the box a left press keeps the pointer to (Element::holds_pointer)
    bool drag_active_ = false;
    std::any drag_payload_;
    std::function<Element()> drag_picture_;
    std::function<void()> drag_ended_;
    uint64_t drop_target_ = 0;
    std::optional<QPointF> file_drag_at_;  // where files dragged in from outside are, while they are
    std::vector<std::pair<uint64_t, QRectF>> drag_heard_;
    uint64_t scrollbar_hover_ = 0;
    uint64_t scrollbar_drag_ = 0;
    uint64_t scrollbar_drag_list_ = 0;  // the identity of the held thumb's list (0: a plain box)
    float scrollbar_grab_ = 0;
    float scrollbar_grab_frac_ = 0;

    // tooltip
    uint64_t tooltip_key_ = 0;
    uint64_t tooltip_dismissed_ = 0;  // a key press put its tip away until the pointer leaves it
    uint64_t tooltip_timer_ = 0;
    bool tooltip_shown_ = false;

    // keys
    // The input that had the keys when the last press took them to the canvas, and that frame; each
    // layer of the last frame with the input that had the keys when it came (null: not to give back).
    double input_ms_ = -1;  // the last press, release or key, on the window's clock
    TextInput* input_before_press_ = nullptr;
    uint32_t input_press_frame_ = 0;
    std::vector<std::pair<uint64_t, TextInput*>> layer_focus_;
    struct LayerRing {
        uint64_t layer, ring;        // each layer with the stop rung when it came
        std::vector<uint64_t> path;  // and that stop's boxes then, for when it goes meanwhile
    };
    std::vector<LayerRing> layer_ring_;
    TextInput* keys_before_ = nullptr;  // the last placed input that had the keys at a frame's end
    uint32_t keys_before_frame_ = 0;
    bool keys_under_layer_ = false;  // this frame, `keys_before_` is in it but wholly under a layer
    uint64_t focus_key_ = 0;
    std::vector<uint64_t> ring_path_;  // the rung stop's boxes at the last frame's end, nearest first
    uint64_t ring_anchor_ = 0;         // the box that took the place of the rung stop once it went
    uint64_t ring_click_box_ = 0;      // the named box whose click the rung stop's Enter runs, not its own
    std::function<bool(const KeyEvent&)> key_listener_;
    bool listened_in_input_ = false;  // the press under way was offered already by an input
    bool press_repeats_ = false;  // the press under way is a held key's repeat
    int released_key_ = 0;        // the key let go last, and when: a repeat's press comes with it
    quint64 released_ms_ = 0;
    struct HeldKey {
        int key = 0;                   // the key held since its first press
        const void* keys = nullptr;    // the widget that had the keys then
        std::vector<uint64_t> layers;  // the layers then, while the keys were on the canvas
        bool stale = false;            // its repeats no longer go where the first press went
        // The input that had the keys, and how many texts the program had put in it from outside.
        const TextInput* input = nullptr;
        std::uint64_t input_texts = 0;
        // The box a page key's first press scrolled, and its list's identity (0: a plain box).
        uint64_t paged = 0, paged_list = 0;
    };
    HeldKey held_;
    // A left press on something clickable takes the keys to the canvas at once, but what the click
    // gives them to (a field, a layer) comes only with its release: the keys between wait for it.
    bool click_holds_keys_ = false;
    std::vector<std::unique_ptr<QKeyEvent>> keys_in_click_;
    bool key_stopped_ = false;        // the last press was taken by a binding or stopped by a handler
    std::string focus_id_;
    struct Binding {
        std::string keystroke, action, context;
    };
    std::vector<Binding> bindings_;

    // selection: (text element key, UTF-16 position in its shown text)
    uint64_t sel_a_key_ = 0, sel_b_key_ = 0;
    int sel_a_pos_ = 0, sel_b_pos_ = 0;
    bool selecting_ = false;
    uint64_t sel_scope_key_ = 0;  // the box a selection keeps to: its scroll box, layer or the root
    uint64_t sel_scope_list_ = 0;  // that box's list identity, when it is a list
    bool selection_list_replaced() const;
    bool sel_follow_ = false;     // the content scrolled under a held pointer
    uint64_t held_list_key_ = 0;  // the list holding the selection's first row built
    uint64_t press_layer_ = 0;    // the layer the last press landed in (0: under every layer)
    uint64_t press_owner_ = 0;    // the element with an id the last press landed on
    uint64_t press_sign_ = 0;     // and what it showed then (see content_sign)
    double last_dbl_ms_ = -1e9;  // a press soon after a double-click at the same place selects a line
    QPointF last_dbl_pos_;
    uint64_t last_dbl_key_ = 0, last_dbl_sign_ = 0;  // the text it was on, and what that showed
    bool keyboard_focus_ = false;
    bool focus_by_keys_ = false;  // Tab chose focus_key_, not the pointer: it keeps it without a ring

    // wheel glides and auto-scroll
    struct Glide {
        uint64_t key;
        // The identity of the list's state (0: a plain box): a view that puts another list under
        // the same id (another channel's chat, a list made anew) ends the glide rather than taking
        // the rest of it.
        uint64_t list;
        float total, done;
        double t0;
    };
    std::vector<Glide> glides_;
    uint64_t glide_timer_ = 0;
    // The box the last wheel step scrolled, where the pointer stood and when: the next steps of
    // that run stay with it.
    uint64_t wheel_run_key_ = 0;
    QPointF wheel_run_pos_;
    double wheel_run_ms_ = -1e9;
    uint64_t auto_scroll_key_ = 0, auto_scroll_timer_ = 0;
    float auto_scroll_speed_ = 0;

    // animated pictures: play time per element key
    struct Play {
        std::shared_ptr<const AnimatedFrames> frames;
        double played_ms = 0, last_ms = -1;
        uint32_t frame = 0;
    };
    std::unordered_map<uint64_t, Play> plays_;
    uint64_t play_timer_ = 0;

    // the text span under the pointer with a hover look or cursor
    uint64_t hover_span_key_ = 0;
    int hover_span_idx_ = -1;
    bool hover_span_look_ = false;
    Cursor span_cursor_ = Cursor::Default;

    int kit_observer_ = 0;
    std::function<void()> on_closed_;
    std::vector<std::function<void()>> after_first_paint_;  // run after the next paint
    std::vector<std::function<void()>> after_pending_frame_;
};

}  // namespace tfw
