/*
 * Reads messages, pages and their parts from JSON, either from a parsed value or straight from
 * text. The readers are templates over the source, so ValueSrc and StreamSrc share one set of
 * rules. The tables kReaction, kMessage and kPage tie keys to fields and build on one another in
 * that order; the public functions at the end run a table or a reader. Attachments, reply_to and
 * fwd fall back to empty on bad input, while reactions and mentions pass on the result of their
 * list reader.
 */
#include "records/message.h"

#include <cmath>
#include <limits>

#include "records/detail/reader.h"
#include "records/json_values.h"

namespace tamvex {

using namespace detail;

namespace {

// Works in double so that one pair of range tests serves all three number types; above 2^53 a size
// may be rounded. 12.9 gives 12 and -3 gives 0.
std::uint64_t attachment_size(const Json& v) {
    double d = 0;
    // The signed pointer also answers for unsigned values, so unsigned is asked first; otherwise
    // sizes from 2^63 up would read as negative.
    if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>())
        d = static_cast<double>(*u);
    else if (const auto* i = v.get_ptr<const Json::number_integer_t*>())
        d = static_cast<double>(*i);
    else if (const auto* f = v.get_ptr<const Json::number_float_t*>())
        d = *f;
    else
        return 0;
    if (!(d > 0)) return 0;  // negative and not-a-number alike
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

// A value of another kind gives none and is left unread, unlike in text_element.
template <class Src>
std::optional<std::string> string_of(Src& v) {
    if (v.kind() != Kind::String) return std::nullopt;
    return std::string(v.string());
}

// Moves the login out, so the caller must not rely on it afterwards. A blank display falls back to
// the login, and to an empty name if that is absent too; a usable display is returned untrimmed.
std::string brief_name(const std::optional<std::string>& display, std::optional<std::string>& login) {
    if (display && !is_blank(*display)) return *display;
    return login ? std::move(*login) : std::string();
}

// Integers and untrimmed decimal texts; zero and anything unusable give none.
template <class Src>
std::optional<std::int64_t> nonzero_id(Src& v) {
    auto id = v.kind() == Kind::String ? parse_i64_decimal(v.string()) : strict_id(v);
    if (id && *id == 0) id.reset();
    return id;
}

template <class Src>
ReadResult<std::string> text_element(Src& x) {
    const Kind kind = x.kind();
    if (kind == Kind::String) return std::string(x.string());
    x.skip();
    return std::unexpected(type_error(kind, "a string"));
}
// A function template cannot be passed as an argument until its type is chosen; this object can,
// and picks Src when called.
constexpr auto text_of = [](auto& x) { return text_element(x); };

// Reports no error: anything but an array gives an empty list, and an element is left out if it is
// not an object or has no text under "file". Members may come in any order, so they are gathered
// in locals and combined after the walk.
template <class Src>
std::vector<MessageAttachment> read_attachments(Src& v) {
    std::vector<MessageAttachment> out;
    if (v.kind() != Kind::Array) {
        v.skip();
        return out;
    }
    v.elements([&](Src& el) {
        if (el.kind() != Kind::Object) return true;
        std::optional<std::string> file, name, ext;
        bool infected = false, gone = false, sticker = false;
        std::uint64_t size = 0;
        el.members([&](std::string_view key, Src& x) {
            if (key == "file") {
                file = string_of(x);
            } else if (key == "name") {
                name = string_of(x);
            } else if (key == "ext") {
                ext = string_of(x);
            } else if (key == "scan") {
                // Cleared first, so if the key comes twice the later scan replaces the earlier
                // verdict.
                infected = false;
                if (x.kind() == Kind::Object)
                    x.members([&](std::string_view k, Src& y) {
                        if (k == "s") infected = y.kind() == Kind::String && y.string() == "infected";
                        return true;
                    });
            } else if (key == "gone") {
                gone = x.kind() == Kind::Boolean && x.boolean();
            } else if (key == "size") {
                size = x.kind() == Kind::Number ? attachment_size(x.number()) : 0;
            } else if (key == "sticker") {
                sticker = x.kind() == Kind::Object;
            }
            return true;
        });
        if (!file) return true;
        MessageAttachment a;
        a.name = name ? std::move(*name) : *file;
        if (ext) a.ext = to_lower_unicode(*ext);
        // Also true for an "ext" that was present but empty. A file "a/b.PNG" then gives "png",
        // and one without a dot gives the whole path in lower case.
        if (a.ext.empty()) {
            const auto dot = file->rfind('.');
            a.ext = to_lower_unicode(dot == std::string::npos ? std::string_view(*file)
                                                              : std::string_view(*file).substr(dot + 1));
        }
        // Moved last, since name and ext above may be derived from it.
        a.file = std::move(*file);
        a.gone = infected || gone;
        a.size = size;
        a.sticker = sticker;
        out.push_back(std::move(a));
        return true;
    });
    return out;
}

// An object gives a reference even when empty, with the fields at their defaults; another kind is
// skipped and gives none.
template <class Src>
std::optional<MessageRef> read_message_ref(Src& v) {
    if (v.kind() != Kind::Object) {
        v.skip();
        return std::nullopt;
    }
    MessageRef r;
    std::optional<std::string> display, login;
    v.members([&](std::string_view key, Src& x) {
        if (key == "id") {
            r.id = strict_id(x).value_or(0);
        } else if (key == "author") {
            r.author = id_value(x);
        } else if (key == "display") {
            display = string_of(x);
        } else if (key == "login") {
            login = string_of(x);
        } else if (key == "content") {
            // A content that is not text keeps what is there, whereas display and login are reset
            // by one.
            if (auto c = string_of(x)) r.content = std::move(*c);
        } else if (key == "deleted") {
            if (x.kind() == Kind::Boolean) r.deleted = x.boolean();
        } else if (key == "att") {
            const Kind k = x.kind();
            // Everything but null and false counts as set, so 0, "" and [] give true; boolean() is
            // asked only of a boolean.
            r.att = k != Kind::Null && !(k == Kind::Boolean && !x.boolean());
        }
        return true;
    });
    // Done after the walk because display and login may come in either order.
    r.name = brief_name(display, login);
    return r;
}

// Both ids are optional and 0 reads as none, so an object with no usable id still gives a
// reference, perhaps with just a name.
template <class Src>
std::optional<ForwardRef> read_forward_ref(Src& v) {
    if (v.kind() != Kind::Object) {
        v.skip();
        return std::nullopt;
    }
    ForwardRef f;
    std::optional<std::string> display, login;
    v.members([&](std::string_view key, Src& x) {
        if (key == "channel_id")
            f.channel_id = nonzero_id(x);
        else if (key == "id")
            f.id = nonzero_id(x);
        else if (key == "display")
            display = string_of(x);
        else if (key == "login")
            login = string_of(x);
        return true;
    });
    f.name = brief_name(display, login);
    return f;
}

using Rc = Reaction;
// The number after the type is the count of fields in the table and has to follow when a field is
// added.
constexpr RecordDef<Rc, 2> kReaction{{{
                                         field<Rc>("e", text<&Rc::e>),
                                         field<Rc>("r",
                                                   [](auto& v, Rc& r, ReadError& e) {
                                                       return read_list_field<std::string>(v, r.r, e, text_of,
                                                                                           "reacting user");
                                                   }),
                                     }},
                                     "struct Reaction"};

using M = Message;
constexpr RecordDef<M, 16> kMessage{
    {{
        field<M>("id", record_id<&M::id>),
        field<M>("channel_id", record_id<&M::channel_id>),
        field<M>("author", shared_id<&M::author>),
        field<M>("login", shared_text<&M::login>),
        field<M>("display", shared_text<&M::display>),
        field<M>("avatar", shared_text<&M::avatar>),
        field<M>("content", text<&M::content>),
        field<M>("attachments",
                 [](auto& v, M& m, ReadError&) {
                     // The result is true whatever the value was, so unusable attachments cannot
                     // fail the message; reply_to and fwd do the same.
                     m.attachments = read_attachments(v);
                     return true;
                 }),
        field<M>("created_at", integer<&M::created_at>),
        field<M>("edited_at", opt_integer<&M::edited_at>),
        field<M>("reply_to",
                 [](auto& v, M& m, ReadError&) {
                     m.reply_to = read_message_ref(v);
                     return true;
                 }),
        field<M>("fwd",
                 [](auto& v, M& m, ReadError&) {
                     m.fwd = read_forward_ref(v);
                     return true;
                 }),
        field<M>("pinned_at", opt_integer<&M::pinned_at>),
        field<M>("pinned_by", shared_id<&M::pinned_by>),
        field<M>("reactions",
                 [](auto& v, M& m, ReadError& e) {
                     return read_list_field<Reaction>(v, m.reactions, e, record_of<kReaction>, "reaction");
                 }),
        field<M>("mentions",
                 [](auto& v, M& m, ReadError& e) {
                     return read_list_field<std::string>(v, m.mentions, e, text_of, "text");
                 }),
    }},
    "struct Message"};

using P = MessagesPage;
constexpr RecordDef<P, 2> kPage{{{
                                    field<P>("messages",
                                             [](auto& v, P& p, ReadError& e) {
                                                 // Held in ok so that the list is shrunk before
                                                 // returning, on failure too.
                                                 const bool ok = read_list_field<Message>(
                                                     v, p.messages, e, record_of<kMessage>, "message");
                                                 p.messages.shrink_to_fit();  // pages are kept for long
                                                 return ok;
                                             }),
                                    field<P>("has_more", flag<&P::has_more>),
                                }},
                                "struct MessagesPage"};

}  // namespace

ReadResult<Message> message_from_json(const Json& v) {
    return value_record<kMessage>(v);
}
ReadResult<MessagesPage> messages_page_from_json(const Json& v) {
    return value_record<kPage>(v);
}
// Runs the same kPage table as messages_page_from_json, so a field added there is read from both
// forms.
ReadResult<MessagesPage> messages_page_from_text(std::string_view text) {
    return read_text_value(text, [](StreamSrc& v) { return read_record(v, kPage); });
}

ReadResult<std::vector<Message>> messages_field_from_json(const Json& v) {
    ValueSrc src(v);
    return read_list_or_null<Message>(src, record_of<kMessage>, "message");
}

ReadResult<std::vector<Reaction>> reactions_field_from_json(const Json& v) {
    ValueSrc src(v);
    return read_list_or_null<Reaction>(src, record_of<kReaction>, "reaction");
}

ReadResult<std::vector<std::string>> texts_field_from_json(const Json& v) {
    ValueSrc src(v);
    return read_list_or_null<std::string>(src, text_of, "text");
}

// Goes through value_list instead of read_list_or_null, so null is not taken as an empty list.
ReadResult<std::vector<Reaction>> reactions_from_json(const Json& v) {
    return value_list<Reaction, kReaction>(v, "reaction");
}

// Wraps the value so that the template used for messages serves here too; the result holds its own
// strings.
std::vector<MessageAttachment> attachments_from_json(const Json& v) {
    ValueSrc src(v);
    return read_attachments(src);
}

std::optional<MessageRef> message_ref_from_json(const Json& v) {
    ValueSrc src(v);
    return read_message_ref(src);
}

std::optional<ForwardRef> forward_ref_from_json(const Json& v) {
    ValueSrc src(v);
    return read_forward_ref(src);
}

}  // namespace tamvex
