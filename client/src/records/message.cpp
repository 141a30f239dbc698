#include "records/message.h"

#include <cmath>
#include <limits>

#include "records/detail/reader.h"
#include "records/json_values.h"

namespace tamvex {

using namespace detail;

namespace {

const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v ? v->get_ptr<const Json::string_t*>() : nullptr;
}

std::uint64_t attachment_size(const Json& v) {
    double d = 0;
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

std::string brief_name(const Json& obj) {
    const std::string* display = string_member(obj, "display");
    if (display && !is_blank(*display)) return *display;
    const std::string* login = string_member(obj, "login");
    return login ? *login : std::string();
}

// Integers and untrimmed decimal texts; zero and anything unusable give none.
std::optional<std::int64_t> nonzero_id(const Json* v) {
    if (!v) return std::nullopt;
    auto id = v->is_string() ? json_i64(*v) : strict_i64(*v);
    if (id && *id == 0) id.reset();
    return id;
}

ReadResult<std::string> text_element(const Json& x) {
    if (const auto* s = x.get_ptr<const Json::string_t*>()) return *s;
    return std::unexpected(type_error(x, "a string"));
}

using Rc = Reaction;
constexpr std::array<Field<Rc>, 2> kReaction{{
    {"e", text<Rc, &Rc::e>},
    {"r",
     [](const Json& v, Rc& r, ReadError& e) {
         return read_list_field<std::string>(v, r.r, e, text_element, "reacting user");
     }},
}};

using M = Message;
constexpr std::array<Field<M>, 16> kMessage{{
    {"id", integer<M, &M::id>},
    {"channel_id", integer<M, &M::channel_id>},
    {"author", id_text<M, &M::author>},
    {"login", text<M, &M::login>},
    {"display", text<M, &M::display>},
    {"avatar", text<M, &M::avatar>},
    {"content", text<M, &M::content>},
    {"attachments",
     [](const Json& v, M& m, ReadError&) {
         m.attachments = attachments_from_json(v);
         return true;
     }},
    {"created_at", integer<M, &M::created_at>},
    {"edited_at", opt_integer<M, &M::edited_at>},
    {"reply_to",
     [](const Json& v, M& m, ReadError&) {
         m.reply_to = message_ref_from_json(v);
         return true;
     }},
    {"fwd",
     [](const Json& v, M& m, ReadError&) {
         m.fwd = forward_ref_from_json(v);
         return true;
     }},
    {"pinned_at", opt_integer<M, &M::pinned_at>},
    {"pinned_by", id_text<M, &M::pinned_by>},
    {"reactions",
     [](const Json& v, M& m, ReadError& e) {
         return read_list_field<Reaction>(v, m.reactions, e, reaction_from_json, "reaction");
     }},
    {"mentions",
     [](const Json& v, M& m, ReadError& e) { return take(texts_field_from_json(v), m.mentions, e); }},
}};

using P = MessagesPage;
constexpr std::array<Field<P>, 2> kPage{{
    {"messages",
     [](const Json& v, P& p, ReadError& e) {
         return read_list_field<Message>(v, p.messages, e, message_from_json, "message");
     }},
    {"has_more", flag<P, &P::has_more>},
}};

}  // namespace

ReadResult<Message> message_from_json(const Json& v) {
    return read_record(v, kMessage, "struct Message");
}
ReadResult<Reaction> reaction_from_json(const Json& v) {
    return read_record(v, kReaction, "struct Reaction");
}
ReadResult<MessagesPage> messages_page_from_json(const Json& v) {
    return read_record(v, kPage, "struct MessagesPage");
}

ReadResult<std::vector<Message>> messages_field_from_json(const Json& v) {
    return read_list_or_null<Message>(v, message_from_json, "message");
}

ReadResult<std::vector<Reaction>> reactions_field_from_json(const Json& v) {
    return read_list_or_null<Reaction>(v, reaction_from_json, "reaction");
}

ReadResult<std::vector<std::string>> texts_field_from_json(const Json& v) {
    return read_list_or_null<std::string>(v, text_element, "text");
}

ReadResult<std::vector<Reaction>> reactions_from_json(const Json& v) {
    return read_list<Reaction>(v, reaction_from_json, "reaction");
}

std::vector<MessageAttachment> attachments_from_json(const Json& v) {
    std::vector<MessageAttachment> out;
    const auto* arr = v.get_ptr<const Json::array_t*>();
    if (!arr) return out;
    out.reserve(arr->size());
    for (const Json& el : *arr) {
        if (!el.is_object()) continue;
        const std::string* file = string_member(el, "file");
        if (!file) continue;
        MessageAttachment a;
        a.file = *file;
        const std::string* name = string_member(el, "name");
        a.name = name ? *name : *file;
        if (const std::string* ext = string_member(el, "ext")) a.ext = to_lower_unicode(*ext);
        if (a.ext.empty()) {
            const auto dot = file->rfind('.');
            a.ext = to_lower_unicode(dot == std::string::npos ? std::string_view(*file)
                                                              : std::string_view(*file).substr(dot + 1));
        }
        if (const Json* scan = member(el, "scan"); scan && scan->is_object()) {
            const std::string* s = string_member(*scan, "s");
            a.gone = s && *s == "infected";
        }
        if (const Json* gone = member(el, "gone");
            gone && gone->is_boolean() && *gone->get_ptr<const Json::boolean_t*>())
            a.gone = true;
        if (const Json* size = member(el, "size")) a.size = attachment_size(*size);
        if (const Json* st = member(el, "sticker")) a.sticker = st->is_object();
        out.push_back(std::move(a));
    }
    return out;
}

std::optional<MessageRef> message_ref_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    MessageRef r;
    if (const Json* id = member(v, "id")) r.id = strict_i64(*id).value_or(0);
    if (const Json* author = member(v, "author")) r.author = lenient_id(*author);
    r.name = brief_name(v);
    if (const std::string* content = string_member(v, "content")) r.content = *content;
    if (const Json* d = member(v, "deleted"); d && d->is_boolean())
        r.deleted = *d->get_ptr<const Json::boolean_t*>();
    if (const Json* att = member(v, "att"))
        r.att = !att->is_null() && !(att->is_boolean() && !*att->get_ptr<const Json::boolean_t*>());
    return r;
}

std::optional<ForwardRef> forward_ref_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    ForwardRef f;
    f.channel_id = nonzero_id(member(v, "channel_id"));
    f.id = nonzero_id(member(v, "id"));
    f.name = brief_name(v);
    return f;
}

}  // namespace tamvex
