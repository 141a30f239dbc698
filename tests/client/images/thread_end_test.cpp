// What the image loaders leave of OpenSSL when the cache ends. A program of its own: its
// allocation hooks must be in place before OpenSSL allocates anything.
#include "images/image_cache.h"

#include "client/images/image_fixtures.h"
#include "server/test_server.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace tamvex {
namespace {

using namespace image_fixtures;
using namespace std::chrono_literals;

// OpenSSL's blocks that a loader thread made and that are not freed yet.
std::mutex g_mutex;
std::set<void*>* g_loader_blocks = nullptr;

bool on_loader_thread() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strncmp(name, "tamvex-img-", 11) == 0;
}

// Ends the thread late: its C++ thread-local clean-up runs before OpenSSL's own, so a loader that
// leaves its OpenSSL state to the thread's end still holds it when the cache has ended.
struct LateEnd {
    ~LateEnd() { std::this_thread::sleep_for(300ms); }
};

void note(void* p) {
    if (!p || !on_loader_thread()) return;
    thread_local LateEnd late;
    (void)late;
    std::lock_guard lock(g_mutex);
    g_loader_blocks->insert(p);
}
void unnote(void* p) {
    if (!p) return;
    std::lock_guard lock(g_mutex);
    g_loader_blocks->erase(p);
}

void* hooked_malloc(size_t n, const char*, int) {
    void* p = std::malloc(n);
    note(p);
    return p;
}
void* hooked_realloc(void* old, size_t n, const char*, int) {
    unnote(old);
    void* p = std::realloc(old, n);
    note(p);
    return p;
}
void hooked_free(void* p, const char*, int) {
    unnote(p);
    std::free(p);
}

// Before any other static of the program can reach OpenSSL.
struct Hooks {
    bool set = false;
    Hooks() {
        g_loader_blocks = new std::set<void*>;
        set = CRYPTO_set_mem_functions(hooked_malloc, hooked_realloc, hooked_free) == 1;
    }
};
__attribute__((init_priority(101))) const Hooks g_hooks;

// The process's exit runs OpenSSL's clean-up once the cache has ended; a loader thread that ends
// after it keeps its per-thread error state for good.
TEST(LoaderEnd, ALoaderHoldsNoOpenSslStateOnceTheCacheHasEnded) {
    ASSERT_TRUE(g_hooks.set) << "OpenSSL allocated before the hooks";
    ensure_core_app();
    vdrm_test::TestServer server(vdrm_test::ServerOptions{.tls = true});
    ASSERT_TRUE(server.start());
    const std::string token = server.add_account("100000000000000001", "demo");
    server.add_static_file("/pic.png", png(40, 30, Qt::red), "image/png");
    VirtualScheduler sched;
    auto images = std::make_unique<Images>(ImagesOptions{.ca_file = server.ca_file(), .scheduler = &sched});
    const std::string url = server.base_url() + "/pic.png?t=" + token;
    const auto size = ImageSize::fit(20, 20);
    ASSERT_TRUE(sched.run_until([&] {
        return images->get(image_cache_key(url, size), url, size, false).state == ImageLookup::State::Ready;
    })) << "the picture came over TLS";
    {
        std::lock_guard lock(g_mutex);
        ASSERT_FALSE(g_loader_blocks->empty()) << "the loaders used OpenSSL";
    }

    images.reset();
    server.stop();
    OPENSSL_cleanup();
    std::this_thread::sleep_for(1s);  // the loader threads' own ends, late as they are
    std::lock_guard lock(g_mutex);
    EXPECT_TRUE(g_loader_blocks->empty()) << g_loader_blocks->size() << " blocks of a loader thread left";
}

}  // namespace
}  // namespace tamvex
