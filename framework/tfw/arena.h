#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tfw {

// Bump allocator for one frame's elements. reset() runs the destructors of what was made with
// make() and keeps the memory, so a steady frame allocates nothing from the heap.
class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* alloc(std::size_t size, std::size_t align);

    template <class T, class... A>
    T* make(A&&... args) {
        void* p = alloc(sizeof(T), alignof(T));
        T* obj = new (p) T(std::forward<A>(args)...);
        if constexpr (!std::is_trivially_destructible_v<T>) {
            auto* d = static_cast<Dtor*>(alloc(sizeof(Dtor), alignof(Dtor)));
            d->obj = obj;
            d->fn = [](void* o) { static_cast<T*>(o)->~T(); };
            d->next = dtors_;
            dtors_ = d;
        }
        return obj;
    }

    template <class T>
    T* make_array(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        T* p = static_cast<T*>(alloc(sizeof(T) * n, alignof(T)));
        for (std::size_t i = 0; i < n; ++i) new (p + i) T;  // default-init: callers fill every field
        return p;
    }

    std::string_view copy(std::string_view s);
    void reset();
    // reset(), and the pages of the kept memory go back to the system: the next frame that uses it
    // faults them in anew.
    void release_pages();
    std::size_t bytes_used() const;

  private:
    struct Dtor {
        void* obj;
        void (*fn)(void*);
        Dtor* next;
    };
    // Blocks are mapped on their own, not taken from malloc: freed or given back, their pages
    // leave the process whatever malloc's thresholds have become.
    struct Unmap {
        std::size_t size;
        void operator()(std::byte* p) const;
    };
    struct Block {
        std::unique_ptr<std::byte[], Unmap> mem;
        std::size_t size;
    };
    static Block map_block(std::size_t size);
    std::vector<Block> blocks_;
    std::size_t block_ = 0, used_ = 0;
    Dtor* dtors_ = nullptr;
};

// The arena that builders allocate from; a frame installs its own with ArenaScope. Without one,
// a thread-wide fallback arena is used (for code that builds elements outside a window).
Arena& current_arena();

class ArenaScope {
  public:
    explicit ArenaScope(Arena& a);
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

  private:
    Arena* prev_;
};

// A type-erased callable whose closure lives in an arena: copying it copies two pointers.
template <class Sig>
class Fn;

template <class R, class... Args>
class Fn<R(Args...)> {
  public:
    Fn() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Fn>>>
    Fn(F&& f) {  // NOLINT: implicit from lambdas on purpose
        using D = std::decay_t<F>;
        obj_ = current_arena().make<D>(std::forward<F>(f));
        call_ = [](void* o, Args... a) -> R { return (*static_cast<D*>(o))(std::forward<Args>(a)...); };
    }
    R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }
    explicit operator bool() const { return call_ != nullptr; }

  private:
    void* obj_ = nullptr;
    R (*call_)(void*, Args...) = nullptr;
};

}  // namespace tfw
