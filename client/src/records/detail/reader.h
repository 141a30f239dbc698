#pragma once

// The record procedure shared by the readers: object form by key, array form by position. Each
// record is written once against a source, either a JSON value (event payloads, small replies) or
// a cursor over the text (the big replies). Only the records' own .cpp files include this.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/detail/cursor.h"
#include "records/json_values.h"
#include "records/read.h"
#include "records/record_text.h"

namespace tamvex {
struct Server;
struct UserBrief;
}  // namespace tamvex

namespace tamvex::detail {

std::string_view kind_name(Kind k);
Kind kind_of(const Json& v);
ReadError type_error(Kind found, std::string_view expected);
inline ReadError type_error(const Json& found, std::string_view expected) {
    return type_error(kind_of(found), expected);
}
ReadError length_error(std::size_t found, std::size_t fields, std::string_view description);
void note_dropped(std::string_view what, const ReadError& why);

// A JSON value read in place.
class ValueSrc {
  public:
    explicit ValueSrc(const Json& v) : v_(&v) {}
    Kind kind() const { return kind_of(*v_); }
    std::string_view string() const { return *v_->get_ptr<const Json::string_t*>(); }
    const Json& number() const { return *v_; }
    bool boolean() const { return *v_->get_ptr<const Json::boolean_t*>(); }
    void skip() const {}
    // f(key, child) for each member; f gives false to stop.
    template <class F>
    void members(F f) const {
        for (const auto& [key, value] : *v_->get_ptr<const Json::object_t*>()) {
            ValueSrc child(value);
            if (!f(std::string_view(key), child)) return;
        }
    }
    template <class F>
    void elements(F f) const {
        for (const Json& value : *v_->get_ptr<const Json::array_t*>()) {
            ValueSrc child(value);
            if (!f(child)) return;
        }
    }
    // A copy of the value when it nests no deeper than limit.
    std::optional<Json> copy_within(std::size_t limit) const {
        if (!json_depth_at_most(*v_, limit)) return std::nullopt;
        return *v_;
    }

  private:
    const Json* v_;
};

// One value at a cursor. Whatever a reader leaves of it unread is skipped by the container loop,
// so a failing element leaves the cursor at the next one.
class StreamSrc {
  public:
    explicit StreamSrc(Cursor& c) : c_(&c) {}
    Kind kind() const { return c_->peek(); }
    std::string_view string() {
        used_ = true;
        return c_->string();
    }
    Json number() {
        used_ = true;
        return c_->number();
    }
    bool boolean() {
        used_ = true;
        return c_->boolean();
    }
    void skip() {
        if (!used_) c_->skip();
        used_ = true;
    }
    bool used() const { return used_; }
    template <class F>
    void members(F f) {
        used_ = true;
        c_->enter();
        bool first = true, going = true;
        std::string_view key;
        while (c_->next_member(first, key)) {
            StreamSrc child(*c_);
            if (going) going = f(key, child);
            child.skip();
        }
    }
    template <class F>
    void elements(F f) {
        used_ = true;
        c_->enter();
        bool first = true, going = true;
        while (c_->next_element(first)) {
            StreamSrc child(*c_);
            if (going) going = f(child);
            child.skip();
        }
    }
    std::optional<Json> copy_within(std::size_t limit) {
        used_ = true;
        const char* start = c_->position();
        std::size_t depth = 0;
        c_->skip(&depth);
        if (!c_->ok() || depth > limit) return std::nullopt;
        return Json::parse(c_->since(start), nullptr, false);
    }

  private:
    Cursor* c_;
    bool used_ = false;
};

// A field of record R: its key and its reader for either source.
template <class R>
struct Field {
    std::string_view key;
    bool (*on_value)(ValueSrc& v, R& out, ReadError& err);
    bool (*on_stream)(StreamSrc& v, R& out, ReadError& err);
    bool read(ValueSrc& v, R& out, ReadError& err) const { return on_value(v, out, err); }
    bool read(StreamSrc& v, R& out, ReadError& err) const { return on_stream(v, out, err); }
};

// F: a captureless generic lambda (auto& source, R&, ReadError&) -> bool.
template <class R, class F>
constexpr Field<R> field(std::string_view key, F) {
    return {key, [](ValueSrc& v, R& r, ReadError& e) { return F{}(v, r, e); },
            [](StreamSrc& v, R& r, ReadError& e) { return F{}(v, r, e); }};
}

template <class R, std::size_t N>
struct RecordDef {
    std::array<Field<R>, N> fields;
    std::string_view description;
};

struct NoOther {
    template <class Src>
    void operator()(std::string_view, Src&) const {}
};

// other(key, value) sees the members no field takes.
template <class R, std::size_t N, class Src, class Other = NoOther>
ReadResult<R> read_record(Src& v, const RecordDef<R, N>& def, Other other = {}) {
    R out{};
    ReadError err;
    bool failed = false;
    const Kind kind = v.kind();
    if (kind == Kind::Object) {
        v.members([&](std::string_view key, Src& value) {
            for (const auto& f : def.fields) {
                if (f.key.size() == key.size() && f.key == key) {
                    // After a failure the record is lost, but the other members still go to other.
                    if (!failed) failed = !f.read(value, out, err);
                    return true;
                }
            }
            other(key, value);
            return true;
        });
        if (failed) return std::unexpected(std::move(err));
        return out;
    }
    if (kind == Kind::Array) {
        std::size_t i = 0;
        v.elements([&](Src& value) {
            if (i < N && !failed) failed = !def.fields[i].read(value, out, err);
            ++i;
            return true;
        });
        if (failed) return std::unexpected(std::move(err));
        if (i > N) return std::unexpected(length_error(i, N, def.description));
        return out;
    }
    v.skip();
    return std::unexpected(type_error(kind, def.description));
}

// A list that stands directly in a reply: only an array. An element that fails is dropped and
// logged; the rest of the list stands.
template <class T, class Src, class ReadElem>
ReadResult<std::vector<T>> read_list(Src& v, ReadElem read_elem, std::string_view what) {
    const Kind kind = v.kind();
    if (kind != Kind::Array) {
        v.skip();
        return std::unexpected(type_error(kind, "a sequence"));
    }
    std::vector<T> out;
    v.elements([&](Src& e) {
        auto r = read_elem(e);
        if (r)
            out.push_back(std::move(*r));
        else
            note_dropped(what, r.error());
        return true;
    });
    // A large account holds thousands of these lists for its whole session: no room to grow.
    out.shrink_to_fit();
    return out;
}

// A list whose reader keeps at most `most` elements: the rest are stepped over, never read, so a
// list a server may send without end costs no more than what is kept.
template <class T, class Src, class ReadElem>
ReadResult<std::vector<T>> read_list_at_most(Src& v, ReadElem read_elem, std::string_view what, std::size_t most) {
    const Kind kind = v.kind();
    if (kind == Kind::Null) {
        v.skip();
        return std::vector<T>{};
    }
    if (kind != Kind::Array) {
        v.skip();
        return std::unexpected(type_error(kind, "a sequence"));
    }
    std::vector<T> out;
    v.elements([&](Src& e) {
        if (out.size() >= most) return false;
        auto r = read_elem(e);
        if (r)
            out.push_back(std::move(*r));
        else
            note_dropped(what, r.error());
        return out.size() < most;
    });
    out.shrink_to_fit();
    return out;
}

// A list inside a record: null reads as empty, otherwise as a list reader.
template <class T, class Src, class ReadElem>
ReadResult<std::vector<T>> read_list_or_null(Src& v, ReadElem read_elem, std::string_view what) {
    if (v.kind() == Kind::Null) {
        v.skip();
        return std::vector<T>{};
    }
    return read_list<T>(v, read_elem, what);
}

// Reads a record definition from any source.
template <const auto& Def>
constexpr auto record_of = [](auto& v) { return read_record(v, Def); };

// A record, or a list of records, read from a JSON value.
template <const auto& Def>
auto value_record(const Json& v) {
    ValueSrc src(v);
    return read_record(src, Def);
}
template <class T, const auto& Def>
ReadResult<std::vector<T>> value_list(const Json& v, std::string_view what) {
    ValueSrc src(v);
    return read_list<T>(src, record_of<Def>, what);
}

// Moves a reader's result into a field, or its failure into err.
template <class T, class Field>
bool take(ReadResult<T>&& r, Field& field, ReadError& err) {
    if (!r) {
        err = std::move(r.error());
        return false;
    }
    field = std::move(*r);
    return true;
}

template <class T, class Src, class Out, class ReadElem>
bool read_list_field(Src& v, Out& out, ReadError& err, ReadElem read_elem, std::string_view what) {
    return take(read_list_or_null<T>(v, read_elem, what), out, err);
}

// Lenient scalars of any source (see read.h for the rules).
template <class Src>
std::optional<std::int64_t> number_value(Src& v) {
    switch (v.kind()) {
        case Kind::Number:
            return json_i64(v.number());
        case Kind::String:
            return parse_i64_decimal(trim_ws(v.string()));
        default:
            v.skip();
            return std::nullopt;
    }
}
template <class Src>
std::string id_value(Src& v) {
    switch (v.kind()) {
        case Kind::String:
            return std::string(v.string());
        case Kind::Number:
            return json_to_text(v.number());
        default:
            v.skip();
            return {};
    }
}
template <class Src>
std::optional<std::int64_t> strict_id(Src& v) {
    if (v.kind() == Kind::Number) return strict_i64(v.number());
    v.skip();
    return std::nullopt;
}

template <class Src>
ReadResult<std::int64_t> read_strict_id(Src& v) {
    const Kind kind = v.kind();
    if (auto id = strict_id(v)) return *id;
    return std::unexpected(type_error(kind, "an i64 id"));
}

// The id of a record (a message, a channel, a server): a lenient integer that must stand for a
// signed 64-bit id. A number or a decimal text beyond that range, or a flag, list or object, makes
// the record unreadable: saturated or zeroed, it would stand for another record (the newest message
// of its channel for good). Null reads as 0, as a missing id does, and so does any other text.
template <class Src>
ReadResult<std::int64_t> read_record_id(Src& v) {
    switch (const Kind kind = v.kind()) {
        case Kind::Number: {
            const Json n = v.number();
            if (auto id = strict_i64(n)) return *id;
            if (n.is_number_float()) {
                const double d = n.get<double>();
                if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return std::int64_t(d);
            }
            return std::unexpected(type_error(kind, "an id within the signed 64-bit range"));
        }
        case Kind::String: {
            const std::string_view text = trim_ws(v.string());
            if (auto id = parse_i64_decimal(text)) return *id;
            std::string_view digits = text;
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
            const bool decimal =
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (decimal) return std::unexpected(type_error(kind, "an id within the signed 64-bit range"));
            return 0;
        }
        case Kind::Null:
            v.skip();
            return 0;
        default:
            v.skip();
            return std::unexpected(type_error(kind, "an id"));
    }
}

struct AsIs {
    std::string_view operator()(std::string_view s) const { return s; }
};

// Null as empty: a string or null, anything else fails. make turns the text into the field's.
template <class Src, class Text, class Make = AsIs>
bool read_text(Src& v, Text& out, ReadError& err, Make make = {}) {
    switch (const Kind kind = v.kind()) {
        case Kind::String:
            out = make(v.string());
            return true;
        case Kind::Null:
            v.skip();
            out = Text{};
            return true;
        default:
            v.skip();
            err = type_error(kind, "a string");
            return false;
    }
}

// Null as false: true, false or null, anything else fails.
template <class Src>
bool read_flag(Src& v, bool& out, ReadError& err) {
    switch (const Kind kind = v.kind()) {
        case Kind::Boolean:
            out = v.boolean();
            return true;
        case Kind::Null:
            v.skip();
            out = false;
            return true;
        default:
            v.skip();
            err = type_error(kind, "a boolean");
            return false;
    }
}

// Field readers named by value rule, for the tables of the records.
template <auto M>
constexpr auto text = [](auto& v, auto& r, ReadError& e) { return read_text(v, r.*M, e); };
// A text whose values repeat across records: equal ones share one block within a reply.
template <auto M>
constexpr auto shared_text = [](auto& v, auto& r, ReadError& e) {
    using Text = std::remove_cvref_t<decltype(r.*M)>;
    return read_text(v, r.*M, e, [](std::string_view s) { return Text::shared(s); });
};
template <auto M>
constexpr auto shared_id = [](auto& v, auto& r, ReadError&) {
    using Text = std::remove_cvref_t<decltype(r.*M)>;
    if (v.kind() == Kind::String)
        r.*M = Text::shared(v.string());
    else
        r.*M = id_value(v);
    return true;
};
template <auto M>
constexpr auto flag = [](auto& v, auto& r, ReadError& e) { return read_flag(v, r.*M, e); };
template <auto M>
constexpr auto id_text = [](auto& v, auto& r, ReadError&) {
    r.*M = id_value(v);
    return true;
};
template <auto M>
constexpr auto integer = [](auto& v, auto& r, ReadError&) {
    r.*M = number_value(v).value_or(0);
    return true;
};
template <auto M>
constexpr auto record_id = [](auto& v, auto& r, ReadError& e) { return take(read_record_id(v), r.*M, e); };
template <auto M>
constexpr auto opt_integer = [](auto& v, auto& r, ReadError&) {
    r.*M = number_value(v);
    return true;
};
template <auto M>
constexpr auto ids = [](auto& v, auto& r, ReadError& e) {
    return read_list_field<std::int64_t>(
        v, r.*M, e, [](auto& x) { return read_strict_id(x); }, "id");
};
// Ids whose lists repeat across records (a member's roles): equal lists share one block within a reply.
template <auto M>
constexpr auto shared_ids = [](auto& v, auto& r, ReadError& e) {
    std::vector<std::int64_t> read;
    if (!read_list_field<std::int64_t>(
            v, read, e, [](auto& x) { return read_strict_id(x); }, "id"))
        return false;
    r.*M = IdList::shared(read);
    return true;
};

inline ReadError malformed(const Cursor& c) {
    return {"malformed JSON at byte " + std::to_string(c.offset())};
}

// A reader over JSON text: the text must be one value, else the whole read fails.
template <class Read>
auto read_text_value(std::string_view text, Read read) -> decltype(read(std::declval<StreamSrc&>())) {
    TextPool pool;
    Cursor c(text);
    StreamSrc src(c);
    auto r = read(src);
    src.skip();
    if (!c.finished())
        return std::unexpected(ReadError{"malformed JSON at byte " + std::to_string(c.offset())});
    return r;
}

// Record readers other records' files nest.
ReadResult<Server> read_server(ValueSrc& v);
ReadResult<Server> read_server(StreamSrc& v);
ReadResult<UserBrief> read_user_brief(ValueSrc& v);
ReadResult<UserBrief> read_user_brief(StreamSrc& v);
constexpr auto server_of = [](auto& v) { return read_server(v); };
constexpr auto user_brief_of = [](auto& v) { return read_user_brief(v); };

}  // namespace tamvex::detail
