/*
 * The list and the optional record each own a heap block through a single pointer and copy it
 * deeply, while the integer keeps its value in place and gives up one value as a marker. In the
 * list, items are built in raw memory past end() after reserve() has made room, and the size is
 * raised once an item exists. Conversions to and from std::vector and std::optional copy or move
 * the contents, so no storage is shared with the standard types.
 */
#pragma once

// One-word stand-ins for the containers of a record held by the ten thousand (a message): a list,
// an optional record kept off to the side, and an optional integer. Each reads like the standard
// type it replaces, so call sites stay as they were.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace tamvex {

// A list in one pointer: null while empty, else one block with the size, the room and the items.
template <class T>
class PackedList {
  public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using size_type = std::size_t;

    PackedList() noexcept = default;
    PackedList(std::initializer_list<T> items) { append_copies(items.begin(), items.size()); }
    PackedList(const std::vector<T>& items) { append_copies(items.data(), items.size()); }
    // Items are moved one at a time: a vector's buffer cannot be taken over, because here the
    // header must sit in front of the items. The vector keeps its moved-from items.
    PackedList(std::vector<T>&& items) {
        reserve(items.size());
        // end() is computed from the size, so the size must rise after each item or the next one
        // would be built in the same slot.
        for (T& x : items) new (end()) T(std::move(x)), ++h_->size;
    }
    // The copy gets room for the items only, not the source's spare room: size 3 with room for 4
    // becomes 3 and 3. A source that was emptied by erase() still has a block, but its copy stays
    // null because reserve(0) allocates nothing.
    PackedList(const PackedList& o) {
        if (o.h_) append_copies(o.begin(), o.size());
    }
    PackedList(PackedList&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    PackedList& operator=(const PackedList& o) {
        if (this != &o) {
            // The copy is complete before this list changes, so the old items stay if copying one
            // throws. After the swap the temporary frees the old block.
            PackedList copy(o);
            swap(copy);
        }
        return *this;
    }
    PackedList& operator=(PackedList&& o) noexcept {
        // Without this test a self-move would free the block and then lose the list.
        if (this != &o) {
            free_all();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    PackedList& operator=(std::vector<T>&& items) { return *this = PackedList(std::move(items)); }
    PackedList& operator=(const std::vector<T>& items) { return *this = PackedList(items); }
    PackedList& operator=(std::initializer_list<T> items) { return *this = PackedList(items); }
    ~PackedList() { free_all(); }

    std::size_t size() const noexcept { return h_ ? h_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* data() noexcept { return h_ ? items() : nullptr; }
    const T* data() const noexcept { return h_ ? items() : nullptr; }
    T* begin() noexcept { return data(); }
    // For a null list this is null plus zero, which C++ defines, so loops over an empty list
    // simply end at once.
    T* end() noexcept { return data() + size(); }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    // Nothing is checked here: the index must be below size(), and front() and back() need at
    // least one item.
    T& operator[](std::size_t i) noexcept { return items()[i]; }
    const T& operator[](std::size_t i) const noexcept { return items()[i]; }
    T& front() noexcept { return items()[0]; }
    const T& front() const noexcept { return items()[0]; }
    T& back() noexcept { return items()[size() - 1]; }
    const T& back() const noexcept { return items()[size() - 1]; }

    // Makes room for exactly n items; doubling is left to emplace_back(). When the block grows,
    // earlier pointers, references and iterators into the list become invalid.
    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        Head* grown = allocate(n);
        for (std::size_t i = 0; i < size(); ++i) {
            new (items_of(grown) + i) T(std::move(items()[i]));
            items()[i].~T();
        }
        // The old items were destroyed in the loop, so the old block only needs its memory
        // released. A null block is fine, as operator delete ignores null.
        grown->size = h_ ? h_->size : 0;
        deallocate(h_);
        h_ = grown;
    }
    void push_back(const T& x) { emplace_back(x); }
    void push_back(T&& x) { emplace_back(std::move(x)); }
    template <class... A>
    T& emplace_back(A&&... a) {
        if (size() == capacity()) {
            // The item is made before the list grows: an argument may be one of its own items.
            T item(std::forward<A>(a)...);
            // Five pushes into an empty list allocate room for 1, 2, 4 and then 8 items.
            reserve(capacity() ? capacity() * 2 : 1);
            T* p = new (end()) T(std::move(item));
            ++h_->size;
            return *p;
        }
        T* p = new (end()) T(std::forward<A>(a)...);
        ++h_->size;
        return *p;
    }
    // Moves the later items one place down and destroys the leftover last slot. Erasing b from a,
    // b, c moves c to index 1 and returns a pointer to it; erasing the last item returns end().
    // The position must be that of an item, not end(). The block is kept even when no item is
    // left, which is why empty() looks at the size.
    T* erase(const T* pos) {
        T* p = begin() + (pos - begin());
        std::move(p + 1, end(), p);
        back().~T();
        --h_->size;
        return p;
    }
    // Gives the memory back as well, whereas std::vector keeps its capacity.
    void clear() noexcept { free_all(); }
    void swap(PackedList& o) noexcept { std::swap(h_, o.h_); }

    std::vector<T> vec() const { return {begin(), end()}; }
    operator std::vector<T>() const { return vec(); }

    friend bool operator==(const PackedList& a, const PackedList& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const PackedList& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    // Counts are 32 bits wide to keep the header at eight bytes, so a list's room must fit in 32
    // bits.
    struct Head {
        std::uint32_t size, cap;
    };
    // Distance from the block's start to the first item: the header size rounded up to T's
    // alignment. With the 8-byte header, alignment 4 gives 8 and alignment 16 gives 16.
    static constexpr std::size_t kItems = (sizeof(Head) + alignof(T) - 1) / alignof(T) * alignof(T);
    // Plain operator new promises no stricter alignment than this for the block.
    static_assert(alignof(T) <= alignof(std::max_align_t));

    static T* items_of(Head* h) noexcept { return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + kItems); }
    T* items() const noexcept { return items_of(h_); }
    std::size_t capacity() const noexcept { return h_ ? h_->cap : 0; }
    // Returns raw memory: only slots below the size hold live objects, and building or destroying
    // them is up to the callers.
    static Head* allocate(std::size_t n) {
        auto* h = static_cast<Head*>(::operator new(kItems + n * sizeof(T)));
        h->size = 0;
        h->cap = static_cast<std::uint32_t>(n);
        return h;
    }
    static void deallocate(Head* h) noexcept { ::operator delete(h); }
    // The source must lie outside this list, because reserve() may release the block it points
    // into.
    void append_copies(const T* p, std::size_t n) {
        reserve(size() + n);
        for (std::size_t i = 0; i < n; ++i) new (end()) T(p[i]), ++h_->size;
    }
    void free_all() noexcept {
        if (!h_) return;
        for (T& x : *this) x.~T();
        deallocate(std::exchange(h_, nullptr));
    }

    Head* h_ = nullptr;
};

// An optional record in one pointer, kept on the heap while it is there; copies copy it.
template <class T>
class PackedOptional {
  public:
    using value_type = T;

    PackedOptional() noexcept = default;
    PackedOptional(std::nullopt_t) noexcept {}
    PackedOptional(const T& v) : p_(std::make_unique<T>(v)) {}
    PackedOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
    PackedOptional(const std::optional<T>& v) {
        if (v) p_ = std::make_unique<T>(*v);
    }
    PackedOptional(std::optional<T>&& v) {
        if (v) p_ = std::make_unique<T>(std::move(*v));
    }
    // Each copy owns a record of its own, so changing one does not show in the other.
    PackedOptional(const PackedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    PackedOptional(PackedOptional&&) noexcept = default;
    PackedOptional& operator=(const PackedOptional& o) {
        // The new record is made before the old one is released, so a throwing copy leaves the old
        // value in place.
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    PackedOptional& operator=(PackedOptional&&) noexcept = default;
    PackedOptional& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    PackedOptional& operator=(std::optional<T>&& v) { return *this = PackedOptional(std::move(v)); }
    PackedOptional& operator=(const std::optional<T>& v) { return *this = PackedOptional(v); }
    PackedOptional& operator=(T&& v) { return *this = PackedOptional(std::move(v)); }
    PackedOptional& operator=(const T& v) { return *this = PackedOptional(v); }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() noexcept { return *p_; }
    // A const holder gives const access to the record, which a bare unique_ptr would not do.
    const T& operator*() const noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }
    // Unlike std::optional's value(), this does not throw when empty, so has_value() must be
    // checked first.
    const T& value() const { return *p_; }
    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }
    std::optional<T> opt() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }
    operator std::optional<T>() const { return opt(); }

    friend bool operator==(const PackedOptional& a, const PackedOptional& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const PackedOptional& a, const T& b) { return a && *a == b; }
    friend bool operator==(const PackedOptional& a, std::nullopt_t) noexcept { return !a; }

  private:
    std::unique_ptr<T> p_;
};

// An optional 64-bit integer in one word; the lowest value stands for "none", so it is never held.
class PackedOptionalInt {
  public:
    using value_type = std::int64_t;
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

    constexpr PackedOptionalInt() noexcept = default;
    constexpr PackedOptionalInt(std::nullopt_t) noexcept {}
    // Passing kNone here gives an empty value, not a held number.
    constexpr PackedOptionalInt(std::int64_t v) noexcept : v_(v) {}
    constexpr PackedOptionalInt(std::optional<std::int64_t> v) noexcept : v_(v ? *v : kNone) {}

    constexpr bool has_value() const noexcept { return v_ != kNone; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Read while empty, this yields kNone; value_or() is the way to get a chosen fallback.
    constexpr std::int64_t operator*() const noexcept { return v_; }
    constexpr std::int64_t value() const noexcept { return v_; }
    constexpr std::int64_t value_or(std::int64_t fallback) const noexcept { return has_value() ? v_ : fallback; }
    constexpr void reset() noexcept { v_ = kNone; }
    constexpr std::optional<std::int64_t> opt() const noexcept {
        return has_value() ? std::optional<std::int64_t>(v_) : std::nullopt;
    }
    constexpr operator std::optional<std::int64_t>() const noexcept { return opt(); }

    friend constexpr bool operator==(PackedOptionalInt a, PackedOptionalInt b) noexcept { return a.v_ == b.v_; }
    // An empty value differs from every plain integer, even from kNone, although the stored words
    // would match.
    friend constexpr bool operator==(PackedOptionalInt a, std::int64_t b) noexcept { return a.has_value() && a.v_ == b; }
    friend constexpr bool operator==(PackedOptionalInt a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend constexpr bool operator==(PackedOptionalInt a, const std::optional<std::int64_t>& b) noexcept {
        return a.opt() == b;
    }

  private:
    std::int64_t v_ = kNone;
};

// Holds where pointers are eight bytes; a 32-bit build stops here.
static_assert(sizeof(PackedList<int>) == 8 && sizeof(PackedOptional<int>) == 8 && sizeof(PackedOptionalInt) == 8);

}  // namespace tamvex
