#include "records/record_text.h"

#include <cstddef>
#include <new>
#include <ostream>
#include <functional>
#include <vector>

namespace tamvex {

namespace {
thread_local TextPool* t_pool = nullptr;
}

namespace text_detail {

Block* make_block(std::string_view s) {
    void* raw = ::operator new(offsetof(Block, data) + s.size() + 1);
    Block* p = new (raw) Block{{1}, static_cast<std::uint32_t>(s.size()), {}};
    std::memcpy(p->data, s.data(), s.size());
    p->data[s.size()] = 0;
    return p;
}

Block* pooled(std::string_view s) { return t_pool ? t_pool->intern(s) : nullptr; }

std::ostream& write_text(std::ostream& os, std::string_view t) { return os << t; }

template <class T>
T shared_text(std::string_view s) {
    T t;
    if (s.size() > T::kInline)
        if (Block* p = pooled(s)) {
            t.adopt(p);
            return t;
        }
    t.assign(s);
    return t;
}

}  // namespace text_detail

void RecordText::adopt(Block* p) noexcept {
    const std::uint32_t n = p->size;
    std::memcpy(b_, &p, sizeof p);
    std::memcpy(b_ + sizeof p, &n, sizeof n);
    b_[kInline] = kBlockTag;
}

void RecordText::assign(std::string_view s) {
    if (s.size() <= kInline) {
        if (!s.empty()) std::memcpy(b_, s.data(), s.size());  // an empty view may hold no pointer
        if (s.size() < kInline) b_[s.size()] = 0;
        b_[kInline] = static_cast<unsigned char>(kInline - s.size());
        return;
    }
    adopt(text_detail::make_block(s));
}

RecordText RecordText::shared(std::string_view s) {
    return text_detail::shared_text<RecordText>(s);
}

void PackedText::assign(std::string_view s) {
    if (s.size() <= kInline) {
        std::uint64_t w = 0;
        if (!s.empty()) std::memcpy(reinterpret_cast<char*>(&w) + 1, s.data(), s.size());
        w_ = w | (s.size() << 1) | 1;
        return;
    }
    adopt(text_detail::make_block(s));
}

PackedText PackedText::shared(std::string_view s) {
    return text_detail::shared_text<PackedText>(s);
}

// Open addressing on a power-of-two table, the hash kept beside each block: a reply of 300 servers
// interns some 300,000 texts, and a node per text with a prime-sized bucket array cost half of the
// reply's read in allocation, division and cache misses.
struct TextPool::Impl {
    struct Slot {
        std::uint64_t hash = 0;
        text_detail::Block* block = nullptr;
    };
    std::vector<Slot> slots;  // made by the first text: most replies read share none
    std::size_t used = 0;

    static std::uint64_t hash_of(std::string_view s) noexcept {
        // Folded so that the low bits, which pick the slot, depend on every byte.
        const std::uint64_t h = std::hash<std::string_view>{}(s);
        return h ^ (h >> 29);
    }
    Slot& find(std::uint64_t hash, std::string_view s) noexcept {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (!slot.block) return slot;
            if (slot.hash == hash && slot.block->size == s.size() &&
                std::memcmp(slot.block->data, s.data(), s.size()) == 0)
                return slot;
        }
    }
    void grow() {
        std::vector<Slot> old(slots.empty() ? 256 : slots.size() * 2);
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& s : old) {
            if (!s.block) continue;
            std::size_t i = s.hash & mask;
            while (slots[i].block) i = (i + 1) & mask;
            slots[i] = s;
        }
    }
};

TextPool::TextPool() : impl_(new Impl), outer_(t_pool) {
    t_pool = this;
}

TextPool::~TextPool() {
    t_pool = outer_;
    for (const Impl::Slot& slot : impl_->slots)
        if (slot.block) text_detail::release(slot.block);
    delete impl_;
}

text_detail::Block* TextPool::intern(std::string_view s) {
    const std::uint64_t hash = Impl::hash_of(s);
    if (impl_->slots.empty()) impl_->grow();
    Impl::Slot* slot = &impl_->find(hash, s);
    if (!slot->block) {
        // At most half full, so that a miss ends within a few slots.
        if ((impl_->used + 1) * 2 > impl_->slots.size()) {
            impl_->grow();
            slot = &impl_->find(hash, s);
        }
        *slot = {hash, text_detail::make_block(s)};
        ++impl_->used;
    }
    text_detail::retain(slot->block);
    return slot->block;
}

IdList IdList::shared(const std::vector<std::int64_t>& ids) {
    IdList out;
    if (ids.empty()) return out;
    // A text block's data starts 8 bytes in, so the ids it holds are aligned.
    static_assert(offsetof(Block, data) % alignof(std::int64_t) == 0);
    out.b_ = text_detail::pooled(bytes(ids.data(), ids.size()));
    if (!out.b_) out.b_ = make(ids.data(), ids.size());
    return out;
}

}  // namespace tamvex
