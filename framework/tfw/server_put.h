#pragma once

#include <QImage>
#include <QRegion>
#include <QWindow>

#include <sys/uio.h>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace tfw {

// A window's pixels handed to the X server inside the requests themselves: a look step's few small
// boxes go as one put each, all in one write, without the backing store's clip set on the server and
// reset around its shared-memory put, and with no later paint that could overtake the server's read
// of them.
class ServerPut {
  public:
    ServerPut() = default;
    ServerPut(const ServerPut&) = delete;
    ServerPut& operator=(const ServerPut&) = delete;
    ~ServerPut();

    // Whether `image` (the window's whole picture, one device pixel a pixel of the window) can go
    // to `window` byte for byte: an X window of 24-bit pixels that the server keeps in 32 bits, in
    // this machine's byte order. Looked up again only for another window or picture format.
    bool fits(const QWindow* window, const QImage& image);
    // Puts the device pixels `rects` of `image` at the same place in the window and sends them.
    // False, with nothing sent, when the window or picture does not fit or a box is too large for
    // one request.
    bool put(const QImage& image, const QRegion& rects);

  private:
    void release();
    void room_for_steps();
    bool write_pieces(int requests, bool answered);

    xcb_connection_t* c_ = nullptr;
    std::uint32_t window_ = 0, gc_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
    std::uint8_t depth_ = 0;
    bool ok_ = false;
    std::uint64_t max_bytes_ = 0;
    std::uint64_t puts_ = 0;
    std::vector<std::uint8_t> rows_;  // one box's rows end to end, as a put carries them; its room kept
    std::vector<iovec> pieces_;       // a step's write: the requests' own bytes and the picture's rows
};

}  // namespace tfw
