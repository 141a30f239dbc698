#include "tfw/input.h"
#include "tfw/paint.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <utility>

#include "tfw/events.h"
#include "tfw/kit_theme.h"
#include "tfw/text.h"

namespace tfw {

namespace {

// Joined emoji (a flag, a keycap, a family) are set in the emoji font alone, which shapes each as
// one glyph; the editor's own font stack would take their parts from different fonts. Only the
// layout's formats change: the text, its undo and its caret stay the editor's.
class JoinedEmoji : public QSyntaxHighlighter {
  public:
    explicit JoinedEmoji(QPlainTextEdit* editor) : QSyntaxHighlighter(editor->document()), editor_(editor) {
        format_.setFontFamilies({emoji_font_family()});
        // Without merging: the font stack would still take a variation selector, which the emoji
        // font lacks, from another font, and cut the sequence there.
        format_.setFontStyleStrategy(QFont::NoFontMerging);
    }

  protected:
    void highlightBlock(const QString& text) override {
        for (const auto& [start, length] : joined_emoji_ranges(text, editor_->font()))
            setFormat(start, length, format_);
    }

  private:
    QPlainTextEdit* editor_;
    QTextCharFormat format_;
};

using Validator = std::function<bool(std::string_view)>;

// How the editor is drawn while it is not at rest on top: blended as its fading layer is, and
// tinted where a higher layer's translucent fill lies over it. The tint goes on the editor's own
// pixels only (source-atop), so that laid over the canvas, which that fill tints too, the editor
// looks as if it were painted in the canvas under the fill.
class InputLook : public QGraphicsEffect {
  public:
    using QGraphicsEffect::QGraphicsEffect;
    float opacity = 1;
    std::vector<TextInput::Veil> veils;
    std::function<std::optional<std::size_t>()> look;  // the editor's look key (TextInput::look_key)

  protected:
    void draw(QPainter* painter) override {
        // Rendering the editor off screen would be all of the cost, blending it would change no
        // pixel.
        if (draws_nothing_at(opacity)) return;
        // Rendered once while its look stays: a fade over it changes only the blend and the tints.
        const std::optional<std::size_t> key = look ? look() : std::nullopt;
        if (!key || !rendered_ || *key != rendered_key_ || source_.isNull()) {
            source_ = sourcePixmap(Qt::LogicalCoordinates, &source_at_, QGraphicsEffect::NoPad);
            rendered_ = key.has_value();
            rendered_key_ = key.value_or(0);
        }
        if (source_.isNull()) return;
        QPixmap pm = source_;
        // A veil too faint to change a pixel (a window's first step of its fade) is not blended.
        const bool tinted = std::any_of(veils.begin(), veils.end(), [](const TextInput::Veil& v) {
            return !draws_nothing_at(v.color.alphaF());
        });
        if (tinted) {
            QPainter q(&pm);
            q.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            const QRect all(QPoint(0, 0), pm.deviceIndependentSize().toSize());
            for (const TextInput::Veil& v : veils) {
                if (draws_nothing_at(v.color.alphaF())) continue;
                q.setClipRegion(v.region.translated(-source_at_));
                q.fillRect(all, v.color);
            }
        }
        painter->save();
        painter->setOpacity(opacity);
        painter->drawPixmap(source_at_, pm);
        painter->restore();
    }

  private:
    QPixmap source_;
    QPoint source_at_;
    bool rendered_ = false;
    std::size_t rendered_key_ = 0;
};

// The window's focus child, whether or not the window is the active one now: the keys go there
// once it is.
bool holds_keys(const QWidget* w) {
    return w->hasFocus() || (w->window() && w->window()->focusWidget() == w);
}

bool same_veils(const std::vector<TextInput::Veil>& a, const std::vector<TextInput::Veil>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.region == y.region && x.color == y.color;
    });
}

// The text an insertion at the cursor would leave, for a validator to judge before the edit.
QString text_after_insert(const QPlainTextEdit& e, const QString& inserted) {
    QTextCursor c = e.textCursor();
    QString t = e.toPlainText();
    return t.replace(c.selectionStart(), c.selectionEnd() - c.selectionStart(), inserted);
}

bool accepts(const Validator* v, const QString& text) {
    return !v || !*v || (*v)(text.toStdString());
}

class PlainEdit : public QPlainTextEdit {
  public:
    std::function<bool(const QMimeData&)>* paste = nullptr;
    const Validator* validator = nullptr;
    QString placeholder;  // as the view gave it

    // Where the editor shows one line, a placeholder wider than it ends in an ellipsis: the editor
    // would wrap it and cut the second line through (the composer of a narrow window).
    void fit_placeholder() {
        const QFontMetricsF fm(font());
        const qreal margin = document()->documentMargin();
        const qreal width = viewport()->width() - 2 * margin;
        QString shown = placeholder;
        if (width > 0 && viewport()->height() - 2 * margin < 2 * fm.lineSpacing() &&
            fm.horizontalAdvance(placeholder) > width)
            shown = fm.elidedText(placeholder, Qt::ElideRight, width);
        if (placeholderText() == shown) return;
        setPlaceholderText(shown);
        // The editor repaints only when its placeholder comes or goes, not when a shown one changes.
        viewport()->update();
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QPlainTextEdit::resizeEvent(e);
        fit_placeholder();
    }
    void changeEvent(QEvent* e) override {
        QPlainTextEdit::changeEvent(e);
        if (e->type() == QEvent::FontChange) fit_placeholder();
    }
    void insertFromMimeData(const QMimeData* src) override {
        // A middle press pastes X's selection, which any program may hold: its text only, as a
        // line editor takes it. Pictures and files go by a paste the user asked for, never by a
        // stray press.
        if (middle_paste_) {
            if (!src || !src->hasText() || !accepts(validator, text_after_insert(*this, src->text()))) return;
            insertPlainText(src->text());
            return;
        }
        if (paste && *paste && src && (*paste)(*src)) return;
        if (src && src->hasText() && !accepts(validator, text_after_insert(*this, src->text()))) return;
        QPlainTextEdit::insertFromMimeData(src);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        middle_paste_ = e->button() == Qt::MiddleButton;
        QPlainTextEdit::mouseReleaseEvent(e);
        middle_paste_ = false;
    }

  private:
    bool middle_paste_ = false;
};

// Single-line inputs ask the validator through the editor's own check, which undoes a refused
// edit and keeps the undo history whole.
class LineValidator : public QValidator {
  public:
    LineValidator(const Validator* v, QObject* parent) : QValidator(parent), v_(v) {}
    State validate(QString& input, int&) const override { return accepts(v_, input) ? Acceptable : Invalid; }

  private:
    const Validator* v_;
};

// What a key press would type into a multi-line editor; empty for keys that type nothing.
QString typed_text(const QKeyEvent* k) {
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) return QStringLiteral("\n");
    const QString t = k->text();
    for (char32_t c : t.toUcs4())
        if (!QChar::isPrint(c) && c != U'\t') return {};
    return t;
}

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

bool line_tab(const QKeyEvent* k) {
    return !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
           (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab);
}

// The editor's own scroll bar in the kit's colours, shaped as the canvas draws its bars.
QString scroll_bar_sheet(const KitTheme& k) {
    const auto hex = [](Hsla c) { return to_qcolor(c).name(QColor::HexArgb); };
    const Hsla track = k.scrollbar_track.a > 0 ? k.scrollbar_track : k.input_background;
    return QStringLiteral(
               "QScrollBar:vertical{background:%1;width:10px;margin:0;border:none}"
               "QScrollBar::handle:vertical{background:%2;min-height:20px;margin:2px;border-radius:3px}"
               "QScrollBar::handle:vertical:hover{background:%3}"
               "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;background:"
               "none}"
               "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none}")
        .arg(hex(track), hex(k.scrollbar_thumb), hex(k.scrollbar_thumb_hover));
}

// A key or a change of the input's own under way. The input may go inside it (the Enter that
// closes its dialog): its editor, which goes with it, tells whether the count is still there.
class OwnKey {
  public:
    OwnKey(int& count, QWidget* editor) : count_(count), editor_(editor) { ++count_; }
    ~OwnKey() {
        if (editor_) --count_;
    }
    OwnKey(const OwnKey&) = delete;
    OwnKey& operator=(const OwnKey&) = delete;

  private:
    int& count_;
    QPointer<QWidget> editor_;
};

}  // namespace

class InputFilter : public QObject {
  public:
    explicit InputFilter(TextInput* in) : in_(in) {}
    // An input method's text shown in the editor, not in its text yet.
    bool composing = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::InputMethod)
            composing = !static_cast<QInputMethodEvent*>(e)->preeditString().isEmpty();
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            const OwnKey own(in_->own_key_, in_->widget_);
            if (in_->host_key_ && in_->host_key_(*k)) return true;
            if (in_->on_key_) {
                std::string stroke = keystroke_name(k->key(), k->modifiers());
                KeyEvent ev;
                ev.key = k->key();
                ev.mods = k->modifiers();
                ev.text = k->text();
                ev.keystroke = stroke;
                ev.repeat = k->isAutoRepeat();
                if (in_->on_key_(ev)) {
                    if (in_->host_notify_) in_->host_notify_();
                    return true;
                }
            }
            // Tab leaves an input for the next element of the window's order.
            if (line_tab(k) && in_->host_tab_) {
                in_->host_tab_(k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier));
                return true;
            }
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && in_->on_enter_) {
                EnterEvent ev;
                ev.shift = k->modifiers() & Qt::ShiftModifier;
                ev.ctrl = k->modifiers() & Qt::ControlModifier;
                in_->on_enter_(ev);
                return ev.handled;
            }
            if (in_->plain_ && in_->validator_) {
                const QString t = typed_text(k);
                if (!t.isEmpty() && !accepts(&in_->validator_, text_after_insert(*in_->plain_, t)))
                    return true;
            }
            if (in_->line_ && k->matches(QKeySequence::Paste) && in_->on_paste_) {
                if (const QMimeData* md = QApplication::clipboard()->mimeData(); md && in_->on_paste_(*md))
                    return true;
            }
        } else if (e->type() == QEvent::KeyRelease && in_->host_key_) {
            in_->host_key_(*static_cast<QKeyEvent*>(e));
        } else if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
            if (!in_->restarting_blink_) {
                in_->left_selection_.reset();
                const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
                // A line editor being destroyed is a plain widget by now (its own focus-out comes
                // from the widget's end): nothing of it can be read.
                if (e->type() == QEvent::FocusOut && in_->line_ && qobject_cast<QLineEdit*>(o) &&
                    in_->line_->hasSelectedText() &&
                    why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) {
                    const QLineEdit& l = *in_->line_;
                    const int a = l.selectionStart(), b = l.selectionEnd(), caret = l.cursorPosition();
                    in_->left_selection_ = TextInput::LeftSelection{l.text(), caret == a ? b : a, caret};
                }
                if (in_->on_focus_) in_->on_focus_(e->type() == QEvent::FocusIn);
                // Views draw the focused field's frame: the frame moves with the focus at once.
                if (in_->host_notify_) in_->host_notify_();
            }
        }
        return QObject::eventFilter(o, e);
    }

  private:
    TextInput* in_;
};

TextInput::TextInput(Mode mode) : mode_(mode) {
    if (mode == Mode::SingleLine) {
        line_ = new QLineEdit();
        line_->setFrame(false);
        widget_ = line_;
        QObject::connect(line_, &QLineEdit::textChanged, [this] { changed(); });
    } else {
        auto* pe = new PlainEdit();
        pe->paste = &on_paste_;
        pe->validator = &validator_;
        plain_ = pe;
        plain_->setFrameShape(QFrame::NoFrame);
        plain_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        plain_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        plain_->document()->setDocumentMargin(2);
        widget_ = plain_;
        min_lines_ = 1;
        max_lines_ = 8;
        QObject::connect(plain_, &QPlainTextEdit::textChanged, [this] { changed(); });
        new JoinedEmoji(plain_);
    }
    // The editor's own menu is off: a right press belongs to the view, which opens its own menus.
    widget_->setContextMenuPolicy(Qt::NoContextMenu);
    if (plain_) plain_->viewport()->setContextMenuPolicy(Qt::NoContextMenu);
    filter_ = new InputFilter(this);
    widget_->installEventFilter(filter_);
    widget_->setAttribute(Qt::WA_DontShowOnScreen, false);
    widget_->hide();
    set_font("Segoe UI", 14);
}

TextInput::~TextInput() {
    delete widget_.data();
    delete filter_;
}

std::string TextInput::value() const {
    return (line_ ? line_->text() : plain_->toPlainText()).toStdString();
}

void TextInput::set_value(std::string_view utf8) {
    if (max_cp_) utf8 = truncate_code_points(utf8, max_cp_);
    if (own_key_ == 0 && utf8 != value()) ++texts_from_outside_;
    // A composition begun in the text the program replaces ends with it: the line editor would
    // go on showing it after the new text, and the input method would commit it there.
    if (static_cast<InputFilter*>(filter_)->composing && own_key_ == 0) {
        if (widget_->hasFocus()) QGuiApplication::inputMethod()->reset();
        QInputMethodEvent none;
        QCoreApplication::sendEvent(widget_, &none);
    }
    if (line_)
        line_->setText(qs(utf8));
    else
        plain_->setPlainText(qs(utf8));
}

void TextInput::set_placeholder(std::string_view utf8) {
    if (line_) {
        line_->setPlaceholderText(qs(utf8));
    } else if (auto* pe = static_cast<PlainEdit*>(plain_); pe->placeholder != qs(utf8)) {
        pe->placeholder = qs(utf8);
        pe->fit_placeholder();
    }
}

void TextInput::set_masked(bool masked) {
    if (line_) line_->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

bool TextInput::masked() const {
    return line_ && line_->echoMode() == QLineEdit::Password;
}

std::pair<std::size_t, std::size_t> TextInput::selection() const {
    std::string v = value();
    int a, b;
    if (line_) {
        if (line_->hasSelectedText()) {
            a = line_->selectionStart();
            b = a + static_cast<int>(line_->selectedText().size());
        } else {
            a = b = line_->cursorPosition();
        }
    } else {
        QTextCursor c = plain_->textCursor();
        a = c.selectionStart();
        b = c.selectionEnd();
    }
    return {utf8_from_utf16(v, a), utf8_from_utf16(v, b)};
}

void TextInput::set_selection(std::size_t start, std::size_t end) {
    std::string v = value();
    int a = utf16_from_utf8(v, start), b = utf16_from_utf8(v, end);
    if (line_) {
        line_->setSelection(a, b - a);
    } else {
        QTextCursor c = plain_->textCursor();
        c.setPosition(a);
        c.setPosition(b, QTextCursor::KeepAnchor);
        plain_->setTextCursor(c);
    }
}

std::size_t TextInput::caret() const {
    std::string v = value();
    int pos = line_ ? line_->cursorPosition() : plain_->textCursor().position();
    return utf8_from_utf16(v, pos);
}

void TextInput::set_caret(std::size_t off) {
    std::string v = value();
    int pos = utf16_from_utf8(v, off);
    if (line_) {
        line_->setCursorPosition(pos);
    } else {
        QTextCursor c = plain_->textCursor();
        c.setPosition(pos);
        plain_->setTextCursor(c);
    }
}

std::string TextInput::selected_text() const {
    if (masked()) return {};
    auto [a, b] = selection();
    std::string v = value();
    return v.substr(a, b - a);
}

void TextInput::replace_selection(std::string_view utf8) {
    // Through the editor so that the change is one undo step.
    if (line_)
        line_->insert(qs(utf8));
    else
        plain_->insertPlainText(qs(utf8));
}

void TextInput::select_all() {
    if (line_)
        line_->selectAll();
    else
        plain_->selectAll();
}

void TextInput::move_word(bool forward, bool extend) {
    if (line_) {
        if (forward)
            line_->cursorWordForward(extend);
        else
            line_->cursorWordBackward(extend);
        return;
    }
    QTextCursor c = plain_->textCursor();
    c.movePosition(forward ? QTextCursor::NextWord : QTextCursor::PreviousWord,
                   extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    plain_->setTextCursor(c);
}

void TextInput::focus() {
    // An editor not placed yet (or put away) cannot take the focus: the frame that shows it gives it.
    if (widget_->isHidden() || (veiled_ && !veil_keeps_keys_)) {
        focus_pending_ = true;
        return;
    }
    const bool had = widget_->hasFocus();
    const std::optional<LeftSelection> left = std::exchange(left_selection_, std::nullopt);
    widget_->setFocus(Qt::OtherFocusReason);
    // Gaining the focus starts the blink by itself; an input that has it already needs a nudge.
    if (had) restart_blink();
    if (left && line_ && line_->hasFocus() && !line_->hasSelectedText() && line_->text() == left->text &&
        line_->cursorPosition() == left->caret)
        line_->setSelection(left->anchor, left->caret - left->anchor);
}

void TextInput::restart_blink() {
    // The editors restart their caret only on a focus change: a pair of window-activation focus
    // events, which neither drops the selection nor reaches on_focus_change.
    restarting_blink_ = true;
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(widget_, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(widget_, &in);
    restarting_blink_ = false;
}

void TextInput::set_validator(std::function<bool(std::string_view)> fn) {
    validator_ = std::move(fn);
    if (line_) {
        delete line_->validator();
        line_->setValidator(validator_ ? new LineValidator(&validator_, line_) : nullptr);
    }
}

bool TextInput::set_animation_ms(std::uint32_t ms) {
    const std::uint32_t v = std::min<std::uint32_t>(ms, 200);
    if (v == animation_ms_) return false;
    animation_ms_ = v;
    return true;
}

bool TextInput::has_focus() const {
    return widget_->hasFocus();
}

void TextInput::set_max_length(std::size_t cp) {
    max_cp_ = cp;
    changed();
}

void TextInput::set_lines(int min_lines, int max_lines) {
    min_lines_ = std::max(1, min_lines);
    max_lines_ = std::max(min_lines_, max_lines);
}

void TextInput::set_font(std::string_view family, float size) {
    Style s;
    s.font_family = family;
    s.font_size = size;
    widget_->setFont(make_font(s));
}

bool TextInput::undo_available() const {
    return line_ ? line_->isUndoAvailable() : plain_->document()->isUndoAvailable();
}

void TextInput::undo() {
    if (line_)
        line_->undo();
    else
        plain_->undo();
}

float TextInput::preferred_height(float width) const {
    QFontMetricsF fm(widget_->font());
    float line = static_cast<float>(fm.lineSpacing());
    if (line_) return std::ceil(line + 8);
    const QTextDocument* doc = plain_->document();
    float margin = static_cast<float>(2 * doc->documentMargin());
    int lines = 0;
    if (width > 0 && !doc->isEmpty()) {
        // Wrapped as the editor wraps its blocks (at word boundaries, with the formats of its
        // highlighter), so that the count matches what it will show.
        const qreal avail = std::max(1.f, width - margin);
        for (QTextBlock b = doc->begin(); b.isValid() && lines <= max_lines_; b = b.next()) {
            QTextLayout layout(b.text(), widget_->font());
            layout.setTextOption(doc->defaultTextOption());
            layout.setFormats(b.layout()->formats());
            layout.beginLayout();
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
                l.setLineWidth(avail);
                ++lines;
            }
            layout.endLayout();
        }
    }
    lines = std::clamp(lines, min_lines_, max_lines_);
    return std::ceil(lines * line + margin + 4);
}

void TextInput::changed() {
    if (in_change_) return;
    in_change_ = true;
    std::string v = value();
    if (max_cp_ && code_point_count(v) > max_cp_) {
        std::size_t caret_b = caret();
        std::string_view cut = truncate_code_points(v, max_cp_);
        std::string kept(cut);
        int pos = utf16_from_utf8(v, std::min(caret_b, kept.size()));
        if (line_) {
            line_->setText(qs(kept));
            line_->setCursorPosition(std::min<int>(pos, static_cast<int>(line_->text().size())));
        } else {
            QTextCursor c(plain_->document());
            c.select(QTextCursor::Document);
            c.insertText(qs(kept));
            QTextCursor c2 = plain_->textCursor();
            c2.setPosition(std::min<int>(pos, plain_->document()->characterCount() - 1));
            plain_->setTextCursor(c2);
        }
        v = std::move(kept);
    }
    in_change_ = false;
    // What the handler puts in answers the edit itself (a short code turned into its emoji).
    const OwnKey own(own_key_, widget_);
    if (on_change_) on_change_(v);
}

void TextInput::place(QWidget* canvas, const QRectF& r, float scale, const QRegion& shown, float opacity,
                      std::vector<Veil> veils, bool keys_stay) {
    (void)scale;
    // The editor paints itself over the canvas: while its layer fades or a translucent layer lies
    // over it, it is drawn through an effect that blends and tints it as the canvas is; at rest it
    // is drawn directly (an effect repaints the whole editor off screen).
    auto* effect = dynamic_cast<InputLook*>(widget_->graphicsEffect());
    if (opacity < 0.999f || !veils.empty()) {
        if (!effect) {
            effect = new InputLook(widget_);
            effect->look = [this] { return look_key(); };
            widget_->setGraphicsEffect(effect);
        }
        const float o = std::max(0.f, opacity);
        if (effect->opacity != o || !same_veils(effect->veils, veils)) {
            effect->opacity = o;
            effect->veils = std::move(veils);
            effect->update();
        }
    } else if (effect) {
        widget_->setGraphicsEffect(nullptr);
        effect = nullptr;
    }
    // Under a layer the pointer and the keys belong to that layer, as they did while the layer
    // hid the editor.
    const bool veiled = effect && !effect->veils.empty();
    if (veiled != veiled_) {
        veiled_ = veiled;
        widget_->setAttribute(Qt::WA_TransparentForMouseEvents, veiled);
    }
    veil_keeps_keys_ = veiled && keys_stay;
    const bool takes_keys = veiled && !keys_stay;
    if (takes_keys && holds_keys(widget_) && widget_->parentWidget()) {
        widget_->parentWidget()->setFocus(Qt::OtherFocusReason);
        keys_to_veil_ = true;
    }
    if (widget_->parentWidget() != canvas) {
        widget_->setParent(canvas);
    }
    uint64_t gen = Kit::instance().generation();
    if (gen != theme_gen_) {
        const KitTheme& k = kit_theme();
        QPalette pal = widget_->palette();
        pal.setColor(QPalette::Text, to_qcolor(k.foreground));
        pal.setColor(QPalette::Base, to_qcolor(k.input_background));
        pal.setColor(QPalette::Highlight, to_qcolor(k.selection));
        pal.setColor(QPalette::HighlightedText, to_qcolor(k.foreground));
        pal.setColor(QPalette::PlaceholderText, to_qcolor(k.muted_foreground));
        widget_->setPalette(pal);
        widget_->setAutoFillBackground(false);
        if (plain_) plain_->verticalScrollBar()->setStyleSheet(scroll_bar_sheet(k));
        theme_gen_ = gen;
    }
    QRect g = r.toAlignedRect();
    if (widget_->geometry() != g) widget_->setGeometry(g);
    if (shown.isEmpty()) {
        if (!widget_->mask().isEmpty()) widget_->clearMask();
    } else if (widget_->mask() != shown) {
        widget_->setMask(shown);
    }
    if (!widget_->isVisible()) widget_->show();
    placed_ = true;
    // A layer that passes over without keys of its own (a toast sliding in) gives them back once
    // it is clear, if they are still on the canvas it left them on.
    if (!takes_keys && std::exchange(keys_to_veil_, false) && canvas && holds_keys(canvas))
        focus_pending_ = true;
    if (!takes_keys && std::exchange(focus_pending_, false)) focus();
}

std::optional<std::size_t> TextInput::look_key() const {
    if (!widget_ || holds_keys(widget_) || widget_->underMouse()) return std::nullopt;
    std::size_t h = 0;
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::size_t(widget_->width())), mix(std::size_t(widget_->height()));
    mix(qHash(widget_->devicePixelRatioF()));
    mix(std::size_t(widget_->palette().cacheKey())), mix(qHash(widget_->font().key()));
    mix(widget_->isEnabled()), mix(theme_gen_);
    if (line_) {
        mix(qHash(line_->text())), mix(qHash(line_->placeholderText()));
        mix(std::size_t(line_->cursorPosition())), mix(std::size_t(line_->selectionStart()));
        mix(std::size_t(line_->selectionLength())), mix(std::size_t(line_->echoMode()));
        mix(line_->isReadOnly());
    } else if (plain_) {
        const QTextCursor c = plain_->textCursor();
        mix(qHash(plain_->toPlainText())), mix(qHash(plain_->placeholderText()));
        mix(std::size_t(c.position())), mix(std::size_t(c.anchor())), mix(plain_->isReadOnly());
        for (const QScrollBar* bar : {plain_->verticalScrollBar(), plain_->horizontalScrollBar()})
            mix(std::size_t(bar->value())), mix(std::size_t(bar->maximum())), mix(bar->isVisible());
    }
    return h;
}

float TextInput::shown_opacity() const {
    if (!widget_ || !widget_->isVisible()) return 0;
    const auto* effect = dynamic_cast<const InputLook*>(widget_->graphicsEffect());
    return effect ? effect->opacity : 1.f;
}

float TextInput::shown_veil() const {
    if (!widget_ || !placed_) return 0;
    const auto* effect = dynamic_cast<const InputLook*>(widget_->graphicsEffect());
    float most = 0;
    if (effect)
        for (const Veil& v : effect->veils) most = std::max(most, static_cast<float>(v.color.alphaF()));
    return most;
}

void TextInput::set_host(std::function<void()> notify, std::function<void(bool)> tab,
                         std::function<bool(const QKeyEvent&)> key) {
    host_notify_ = std::move(notify);
    host_tab_ = std::move(tab);
    host_key_ = std::move(key);
}

void TextInput::unplace() {
    focus_pending_ = false;
    keys_to_veil_ = false;
    host_notify_ = nullptr;
    host_tab_ = nullptr;
    host_key_ = nullptr;
    if (!widget_) return;
    // A hidden editor keeps no key focus: keys go back to the window.
    if (holds_keys(widget_) && widget_->parentWidget())
        widget_->parentWidget()->setFocus(Qt::OtherFocusReason);
    if (widget_->isVisible()) widget_->hide();
    placed_ = false;
}

void TextInput::unplace_keeping_keys() {
    const bool held = (widget_ && holds_keys(widget_)) || keys_to_veil_;
    unplace();
    keys_to_veil_ = held;
}

}  // namespace tfw
