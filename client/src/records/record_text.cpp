#include "records/record_text.h"

#include <cstddef>
#include <new>
#include <ostream>
#include <unordered_map>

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

struct TextPool::Impl {
    std::unordered_map<std::string_view, text_detail::Block*> blocks;
};

TextPool::TextPool() : impl_(new Impl), outer_(t_pool) {
    t_pool = this;
}

TextPool::~TextPool() {
    t_pool = outer_;
    for (auto& [text, block] : impl_->blocks) text_detail::release(block);
    delete impl_;
}

text_detail::Block* TextPool::intern(std::string_view s) {
    auto it = impl_->blocks.find(s);
    text_detail::Block* p;
    if (it != impl_->blocks.end()) {
        p = it->second;
    } else {
        p = text_detail::make_block(s);
        impl_->blocks.emplace(std::string_view(p->data, p->size), p);
    }
    text_detail::retain(p);
    return p;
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
