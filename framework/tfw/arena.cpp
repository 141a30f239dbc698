#include "tfw/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tfw {

namespace {
thread_local Arena* t_current = nullptr;
Arena& fallback() {
    thread_local Arena a;
    return a;
}

std::size_t page_size() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}
}  // namespace

void Arena::Unmap::operator()(std::byte* p) const {
    (void)::munmap(p, size);
}

Arena::Block Arena::map_block(std::size_t size) {
    const std::size_t page = page_size();
    size = (size + page - 1) / page * page;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return {std::unique_ptr<std::byte[], Unmap>(static_cast<std::byte*>(p), Unmap{size}), size};
}

Arena::~Arena() {
    reset();
}

void* Arena::alloc(std::size_t size, std::size_t align) {
    for (;;) {
        if (block_ < blocks_.size()) {
            Block& b = blocks_[block_];
            auto base = reinterpret_cast<std::uintptr_t>(b.mem.get());
            std::size_t off = (base + used_ + align - 1) / align * align - base;
            if (off + size <= b.size) {
                used_ = off + size;
                return b.mem.get() + off;
            }
            ++block_;
            used_ = 0;
            continue;
        }
        std::size_t sz =
            std::max<std::size_t>(size + align, blocks_.empty() ? 64 * 1024 : blocks_.back().size * 2);
        blocks_.push_back(map_block(sz));
        block_ = blocks_.size() - 1;
        used_ = 0;
    }
}

std::string_view Arena::copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

void Arena::reset() {
    for (Dtor* d = dtors_; d; d = d->next) d->fn(d->obj);
    dtors_ = nullptr;
    const std::size_t used = bytes_used();
    block_ = 0;
    used_ = 0;
    // Keep only the largest block: steady frames then fit in one.
    if (blocks_.size() > 1) {
        std::size_t total = 0;
        for (auto& b : blocks_) total += b.size;
        blocks_.clear();
        blocks_.push_back(map_block(total));
        return;
    }
    // A frame far smaller than the block (a large popup has closed) gives the rest back, or the
    // pages the large frames touched would stay with the process. A quarter: the main window's
    // frame is a fifth of the picker's and would keep its block; twice the frame stays, so frames
    // that only vary a little do not allocate anew.
    constexpr std::size_t kKeep = 1 << 20;
    if (blocks_.size() == 1 && blocks_[0].size > kKeep && used < blocks_[0].size / 4) {
        const std::size_t size = std::max<std::size_t>(64 * 1024, used * 2);
        blocks_[0] = map_block(size);
    }
}

void Arena::release_pages() {
    reset();
    // Mapped blocks are whole pages.
    for (Block& b : blocks_) (void)::madvise(b.mem.get(), b.size, MADV_DONTNEED);
}

std::size_t Arena::bytes_used() const {
    std::size_t n = used_;
    for (std::size_t i = 0; i < block_ && i < blocks_.size(); ++i) n += blocks_[i].size;
    return n;
}

Arena& current_arena() {
    return t_current ? *t_current : fallback();
}

ArenaScope::ArenaScope(Arena& a) : prev_(t_current) {
    t_current = &a;
}
ArenaScope::~ArenaScope() {
    t_current = prev_;
}

}  // namespace tfw
