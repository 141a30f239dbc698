#pragma once

#include "images/decode.h"
#include "images/image_size.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tamvex {

class HttpAgent;

struct ImageJob {
    std::string key;
    std::string url;
    ImageSize size;
    std::uint64_t session = 0;  // the cache's session when the load was asked for
    // Raised when that session ends (or the cache does): the download under way gives up.
    std::shared_ptr<const std::atomic<bool>> stop;
    std::uint64_t ask = 0;  // which ask of the key this load answers
};

struct ImageLoadResult {
    std::string key;
    std::expected<DecodedImage, std::string> outcome;
    std::uint64_t session = 0;
    std::uint64_t ask = 0;
};

inline constexpr int kImageLoaderThreads = 4;
inline constexpr int kMaxImageDecodes = 2;
inline constexpr std::size_t kImageBodyCap = 64u << 20;

// GET of the address as given; a status of 400 or above fails with "HTTP " + status, a body over
// 64 MiB with the transport's text. Setting `stop` ends a download under way.
std::expected<std::string, std::string> fetch_image_bytes(const HttpAgent& agent, std::string_view url,
                                                          const std::atomic<bool>* stop = nullptr);

// The job queue the loader threads share: blocking for the threads, closed once by its owner.
class ImageJobQueue {
  public:
    void push(ImageJob job);
    // Waits for the oldest job; none once the queue is closed.
    std::optional<ImageJob> pop();
    // Drops waiting jobs and wakes every waiting thread.
    void close();
    // Drops the waiting jobs and tells how many; the queue stays open.
    std::size_t clear();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ImageJob> jobs_;
    bool closed_ = false;
};

}  // namespace tamvex
