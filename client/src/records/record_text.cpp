#include "records/record_text.h"

#include <cstddef>
#include <ostream>
#include <unordered_map>

namespace tamvex {

namespace {
thread_local TextPool* t_pool = nullptr;
}

void RecordText::adopt(Block* p, std::uint32_t n) noexcept {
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
    const auto n = static_cast<std::uint32_t>(s.size());
    void* raw = ::operator new(offsetof(Block, data) + s.size() + 1);
    Block* p = new (raw) Block{{1}, n, {}};
    std::memcpy(p->data, s.data(), s.size());
    p->data[s.size()] = 0;
    adopt(p, n);
}

RecordText RecordText::shared(std::string_view s) {
    if (s.size() <= kInline || !t_pool) return RecordText(s);
    return t_pool->intern(s);
}

std::ostream& operator<<(std::ostream& os, const RecordText& t) {
    return os << t.view();
}

struct TextPool::Impl {
    std::unordered_map<std::string_view, RecordText> texts;
};

TextPool::TextPool() : impl_(new Impl), outer_(t_pool) {
    t_pool = this;
}

TextPool::~TextPool() {
    t_pool = outer_;
    delete impl_;
}

RecordText TextPool::intern(std::string_view s) {
    auto it = impl_->texts.find(s);
    if (it != impl_->texts.end()) return it->second;
    RecordText t(s);
    impl_->texts.emplace(t.view(), t);
    return t;
}

void IdList::assign(const std::int64_t* p, std::size_t n) {
    clear();
    if (n <= 1) {
        if (n) one_ = *p;
        size_ = static_cast<std::uint32_t>(n);
        return;
    }
    heap_ = new std::int64_t[n];
    std::copy(p, p + n, heap_);
    size_ = cap_ = static_cast<std::uint32_t>(n);
}

void IdList::push_back(std::int64_t id) {
    if (!cap_ && size_ == 0) {
        one_ = id;
        size_ = 1;
        return;
    }
    if (size_ == cap_ || !cap_) {
        const std::uint32_t cap = std::max<std::uint32_t>(4, size_ * 2);
        auto* grown = new std::int64_t[cap];
        std::copy(begin(), end(), grown);
        free_heap();
        heap_ = grown;
        cap_ = cap;
    }
    heap_[size_++] = id;
}

}  // namespace tamvex
