#pragma once

// The texts of record fields. RecordText: 16 bytes, texts up to 15 bytes inline. PackedText: one
// word, texts up to 6 bytes inline, for the records held by the ten thousand (messages). Longer
// texts live in one reference-counted block that copies share. Both read like a string at call sites.

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex {

namespace text_detail {

struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char data[1];
};
// A block holding s and its terminating zero, with one reference.
Block* make_block(std::string_view s);
inline void retain(Block* p) noexcept { p->refs.fetch_add(1, std::memory_order_relaxed); }
inline void release(Block* p) noexcept {
    if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(p);
}
// The pool's block of s while a TextPool is open on this thread (one more reference), else null.
Block* pooled(std::string_view s);
// A text of type T for s: short ones inline, longer ones the open pool's block when there is one.
template <class T>
T shared_text(std::string_view s);

// What both texts read like: D gives data() and size().
template <class D>
class TextReads {
  public:
    std::size_t length() const noexcept { return self().size(); }
    bool empty() const noexcept { return self().size() == 0; }
    const char* c_str() const noexcept { return self().data(); }
    std::string_view view() const noexcept { return {self().data(), self().size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    const char* begin() const noexcept { return self().data(); }
    const char* end() const noexcept { return self().data() + self().size(); }
    char front() const noexcept { return *self().data(); }
    char back() const noexcept { return self().data()[self().size() - 1]; }
    char operator[](std::size_t i) const noexcept { return self().data()[i]; }
    bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
    bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
    std::size_t find(std::string_view p, std::size_t from = 0) const noexcept { return view().find(p, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
        return std::string(view().substr(pos, n));
    }

    friend bool operator==(const D& a, const D& b) noexcept { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const D& a, const D& b) noexcept { return a.view() <=> b.view(); }
    template <class T>
        requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, D>)
    friend bool operator==(const D& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    template <class T>
        requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, D>)
    friend std::strong_ordering operator<=>(const D& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend std::string operator+(const D& a, const T& b) {
        std::string out(a.view());
        out += std::string_view(b);
        return out;
    }
    template <class T>
        requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, D>)
    friend std::string operator+(const T& a, const D& b) {
        std::string out(std::string_view{a});
        out += b.view();
        return out;
    }
    friend std::string operator+(std::string&& a, const D& b) {
        a += b.view();
        return std::move(a);
    }

  private:
    const D& self() const noexcept { return static_cast<const D&>(*this); }
};

std::ostream& write_text(std::ostream& os, std::string_view t);

}  // namespace text_detail

class RecordText : public text_detail::TextReads<RecordText> {
  public:
    static constexpr std::size_t kInline = 15;

    RecordText() noexcept { set_empty(); }
    RecordText(std::string_view s) { assign(s); }
    RecordText(const char* s) { assign(std::string_view(s)); }
    RecordText(const std::string& s) { assign(std::string_view(s)); }
    RecordText(const RecordText& o) noexcept {
        std::memcpy(b_, o.b_, sizeof b_);
        if (is_block()) text_detail::retain(block());
    }
    RecordText(RecordText&& o) noexcept {
        std::memcpy(b_, o.b_, sizeof b_);
        o.set_empty();
    }
    RecordText& operator=(const RecordText& o) noexcept {
        if (this != &o) {
            RecordText copy(o);
            swap(copy);
        }
        return *this;
    }
    RecordText& operator=(RecordText&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(b_, o.b_, sizeof b_);
            o.set_empty();
        }
        return *this;
    }
    RecordText& operator=(std::string_view s) {
        RecordText t(s);
        swap(t);
        return *this;
    }
    RecordText& operator=(const char* s) { return *this = std::string_view(s); }
    RecordText& operator=(const std::string& s) { return *this = std::string_view(s); }
    ~RecordText() { release(); }

    // One block for every equal text read while a TextPool is open on this thread, for the fields
    // whose values repeat (role words, display names, avatar addresses).
    static RecordText shared(std::string_view s);

    std::size_t size() const noexcept {
        if (is_block()) {
            std::uint32_t n;
            std::memcpy(&n, b_ + sizeof(Block*), sizeof n);
            return n;
        }
        return kInline - b_[kInline];
    }
    const char* data() const noexcept { return is_block() ? block()->data : reinterpret_cast<const char*>(b_); }
    void clear() noexcept {
        release();
        set_empty();
    }
    void swap(RecordText& o) noexcept {
        unsigned char t[sizeof b_];
        std::memcpy(t, b_, sizeof b_);
        std::memcpy(b_, o.b_, sizeof b_);
        std::memcpy(o.b_, t, sizeof b_);
    }
    // Whether the text is held in a block (for the size tests).
    bool in_block() const noexcept { return is_block(); }

    friend std::ostream& operator<<(std::ostream& os, const RecordText& t) { return text_detail::write_text(os, t); }

  private:
    using Block = text_detail::Block;
    template <class T>
    friend T text_detail::shared_text(std::string_view s);
    static constexpr unsigned char kBlockTag = 0x80;

    bool is_block() const noexcept { return b_[kInline] == kBlockTag; }
    Block* block() const noexcept {
        Block* p;
        std::memcpy(&p, b_, sizeof p);
        return p;
    }
    void set_empty() noexcept {
        b_[0] = 0;
        b_[kInline] = kInline;
    }
    void assign(std::string_view s);
    void adopt(Block* p) noexcept;
    void release() noexcept {
        if (is_block()) text_detail::release(block());
    }

    // Inline: the bytes, a terminating zero and in the last byte kInline - size, which is itself
    // the terminator of a 15-byte text. Block: its pointer, the size and kBlockTag last.
    alignas(8) unsigned char b_[16];
};

static_assert(sizeof(RecordText) == 16);

class PackedText : public text_detail::TextReads<PackedText> {
  public:
    static constexpr std::size_t kInline = 6;

    PackedText() noexcept = default;
    PackedText(std::string_view s) { assign(s); }
    PackedText(const char* s) { assign(std::string_view(s)); }
    PackedText(const std::string& s) { assign(std::string_view(s)); }
    PackedText(const PackedText& o) noexcept : w_(o.w_) {
        if (is_block()) text_detail::retain(block());
    }
    PackedText(PackedText&& o) noexcept : w_(o.w_) { o.w_ = kEmpty; }
    PackedText& operator=(const PackedText& o) noexcept {
        if (this != &o) {
            PackedText copy(o);
            swap(copy);
        }
        return *this;
    }
    PackedText& operator=(PackedText&& o) noexcept {
        if (this != &o) {
            release();
            w_ = o.w_;
            o.w_ = kEmpty;
        }
        return *this;
    }
    PackedText& operator=(std::string_view s) {
        PackedText t(s);
        swap(t);
        return *this;
    }
    PackedText& operator=(const char* s) { return *this = std::string_view(s); }
    PackedText& operator=(const std::string& s) { return *this = std::string_view(s); }
    ~PackedText() { release(); }

    // As RecordText::shared: equal texts of one reply share their block.
    static PackedText shared(std::string_view s);

    std::size_t size() const noexcept { return is_block() ? block()->size : (w_ & 0xff) >> 1; }
    const char* data() const noexcept {
        return is_block() ? block()->data : reinterpret_cast<const char*>(&w_) + 1;
    }
    void clear() noexcept {
        release();
        w_ = kEmpty;
    }
    void swap(PackedText& o) noexcept { std::swap(w_, o.w_); }
    bool in_block() const noexcept { return is_block(); }

    friend std::ostream& operator<<(std::ostream& os, const PackedText& t) { return text_detail::write_text(os, t); }

  private:
    using Block = text_detail::Block;
    template <class T>
    friend T text_detail::shared_text(std::string_view s);
    static_assert(std::endian::native == std::endian::little, "the inline bytes follow the tag byte");
    // Inline: the low byte is size * 2 + 1, the bytes follow, zeros after them. Block: its pointer,
    // whose low bit is clear.
    static constexpr std::uint64_t kEmpty = 1;

    bool is_block() const noexcept { return (w_ & 1) == 0; }
    Block* block() const noexcept { return reinterpret_cast<Block*>(static_cast<std::uintptr_t>(w_)); }
    void assign(std::string_view s);
    void adopt(Block* p) noexcept { w_ = reinterpret_cast<std::uintptr_t>(p); }
    void release() noexcept {
        if (is_block()) text_detail::release(block());
    }

    std::uint64_t w_ = kEmpty;
};

static_assert(sizeof(PackedText) == 8);

// Opens interning of RecordText::shared and PackedText::shared for the reads of one reply on this
// thread; nests.
class TextPool {
  public:
    TextPool();
    ~TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    // The pool's block of s, with one more reference.
    text_detail::Block* intern(std::string_view s);

  private:
    struct Impl;
    Impl* impl_;
    TextPool* outer_;
};

// Ids of a record in one word: null while empty, else one block shared by copies (a text block
// whose bytes are the ids), so that equal lists read while a TextPool is open share one block as
// equal texts do. An edit gives the list a block of its own.
class IdList {
  public:
    using value_type = std::int64_t;
    using const_iterator = const std::int64_t*;
    using iterator = const std::int64_t*;

    IdList() noexcept = default;
    IdList(std::initializer_list<std::int64_t> ids) : b_(make(ids.begin(), ids.size())) {}
    IdList(const std::vector<std::int64_t>& ids) : b_(make(ids.data(), ids.size())) {}
    IdList(const IdList& o) noexcept : b_(o.b_) {
        if (b_) text_detail::retain(b_);
    }
    IdList(IdList&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    IdList& operator=(IdList o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~IdList() {
        if (b_) text_detail::release(b_);
    }

    // As RecordText::shared: equal lists of one reply share their block.
    static IdList shared(const std::vector<std::int64_t>& ids);

    std::size_t size() const noexcept { return b_ ? b_->size / sizeof(std::int64_t) : 0; }
    bool empty() const noexcept { return b_ == nullptr; }
    const std::int64_t* data() const noexcept {
        return b_ ? reinterpret_cast<const std::int64_t*>(b_->data) : nullptr;
    }
    const std::int64_t* begin() const noexcept { return data(); }
    const std::int64_t* end() const noexcept { return data() + size(); }
    std::int64_t operator[](std::size_t i) const noexcept { return data()[i]; }
    std::int64_t front() const noexcept { return data()[0]; }
    std::int64_t back() const noexcept { return data()[size() - 1]; }
    bool contains(std::int64_t id) const noexcept { return std::find(begin(), end(), id) != end(); }
    void push_back(std::int64_t id) {
        std::vector<std::int64_t> grown(begin(), end());
        grown.push_back(id);
        *this = IdList(grown);
    }
    // Removes the ids pred holds for, keeping the order; how many went.
    template <class Pred>
    std::size_t erase_if(Pred pred) {
        std::vector<std::int64_t> kept;
        for (std::int64_t x : *this)
            if (!pred(x)) kept.push_back(x);
        const std::size_t gone = size() - kept.size();
        if (gone) *this = IdList(kept);
        return gone;
    }
    void clear() noexcept { *this = IdList(); }
    std::vector<std::int64_t> vec() const { return {begin(), end()}; }
    operator std::vector<std::int64_t>() const { return vec(); }
    // Whether two lists hold one block (for the sharing tests).
    bool same_block(const IdList& o) const noexcept { return b_ == o.b_; }

    friend bool operator==(const IdList& a, const IdList& b) noexcept {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const IdList& a, const std::vector<std::int64_t>& b) noexcept {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    using Block = text_detail::Block;
    static std::string_view bytes(const std::int64_t* p, std::size_t n) noexcept {
        return {reinterpret_cast<const char*>(p), n * sizeof(std::int64_t)};
    }
    static Block* make(const std::int64_t* p, std::size_t n) {
        return n ? text_detail::make_block(bytes(p, n)) : nullptr;
    }
    Block* b_ = nullptr;
};

static_assert(sizeof(IdList) == 8);

}  // namespace tamvex
