#include "tfw/server_put.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <QGuiApplication>

#include <sys/socket.h>
#include <sys/uio.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace tfw {

namespace {
xcb_connection_t* x_connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x ? x->connection() : nullptr;
}
}  // namespace

ServerPut::~ServerPut() {
    release();
}

void ServerPut::release() {
    // The connection is the application's: gone with it, and the server frees the context then.
    if (gc_ && c_ && x_connection() == c_) xcb_free_gc(c_, gc_);
    gc_ = 0;
    ok_ = false;
}

bool ServerPut::fits(const QWindow* window, const QImage& image) {
    // Thirty times a second: the application's connection stays while its windows do.
    const auto id = window ? std::uint32_t(window->winId()) : 0u;
    if (id == window_ && image.format() == format_) return ok_;
    release();
    window_ = id;
    format_ = image.format();
    c_ = x_connection();
    if (!c_ || !id || xcb_connection_has_error(c_) || std::endian::native != std::endian::little ||
        (format_ != QImage::Format_RGB32 && format_ != QImage::Format_ARGB32_Premultiplied))
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, id), nullptr);
    if (!geo) return false;
    depth_ = geo->depth;
    std::free(geo);
    // A translucent window's 32-bit pixels would take the picture's alpha as the server has it.
    if (depth_ != 24) return false;
    bool packed = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth_) packed = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    if (!packed) return false;
    max_bytes_ = std::uint64_t(xcb_get_maximum_request_length(c_)) * 4;
    // A step's boxes (a speaking ring's band is a quarter of a megabyte) would fill the socket's
    // usual room several times over: each time the painting thread sleeps until the server has
    // read some, and is woken again. With room for a few steps they go in one write.
    room_for_steps();
    gc_ = xcb_generate_id(c_);
    const std::uint32_t no_exposures = 0;
    xcb_create_gc(c_, gc_, id, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    ok_ = true;
    return ok_;
}

void ServerPut::room_for_steps() {
    constexpr int kRoom = 2 * 1024 * 1024;
    const int fd = xcb_get_file_descriptor(c_);
    int room = 0;
    socklen_t len = sizeof room;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, &len) != 0 || room >= kRoom) return;
    // The system may give less than asked (its own ceiling): the writes only wait more often then.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kRoom, sizeof kRoom);
}

namespace {
// The write side of the socket is handed back at once whenever another user of the connection asks
// for it: every put has been written out whole before `put` returns.
void give_back(void*) {}

void put_u16(std::uint8_t* at, std::uint16_t v) {
    std::memcpy(at, &v, sizeof v);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    std::memcpy(at, &v, sizeof v);
}
}  // namespace

bool ServerPut::put(const QImage& image, const QRegion& rects) {
    if (!ok_ || image.format() != format_ || xcb_connection_has_error(c_)) return false;
    constexpr std::uint64_t kHeader = 24;  // a put request's own bytes before its pixels
    // A plain request's length field counts 4-byte words in 16 bits: a larger box goes through the
    // library's own put, which makes it a big request.
    constexpr std::uint64_t kPlain = 0xffff * 4;
    std::uint64_t total = 0;
    int requests = 0;
    bool plain = true;
    for (const QRect& r : rects) {
        const QRect d = r & image.rect();
        const std::uint64_t bytes = kHeader + std::uint64_t(d.width()) * d.height() * 4;
        if (bytes > max_bytes_) return false;
        if (d.isEmpty()) continue;
        plain = plain && bytes <= kPlain;
        total += bytes;
        ++requests;
    }
    if (requests == 0) return true;
    // Now and then a request the server answers: the library tells the sequence numbers of what it
    // reads by the last one it read, which must not fall more than 65,535 requests behind.
    constexpr std::uint64_t kAnswered = 4;
    const bool answered = ++puts_ % 256 == 0;
    // Grown, never shrunk: a step's boxes of many sizes would each clear the room they grow into.
    // The plain puts' rows go from the picture: only their own bytes are held here.
    const std::uint64_t room = plain ? std::uint64_t(requests) * kHeader + kAnswered : total + kAnswered;
    if (rows_.size() < room) rows_.resize(room);
    if (!plain) {
        for (const QRect& r : rects) {
            const QRect d = r & image.rect();
            if (d.isEmpty()) continue;
            const std::size_t row = std::size_t(d.width()) * 4, bytes = row * std::size_t(d.height());
            for (int y = 0; y < d.height(); ++y)
                std::memcpy(rows_.data() + row * std::size_t(y), image.constScanLine(d.y() + y) + d.x() * 4,
                            row);
            // The request is written out or copied into the connection's queue before this returns.
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, std::uint16_t(d.width()),
                          std::uint16_t(d.height()), std::int16_t(d.x()), std::int16_t(d.y()), 0, depth_,
                          std::uint32_t(bytes), rows_.data());
        }
        xcb_flush(c_);
        return true;
    }
    // The step's puts end to end, as the protocol has them, in one write: the library's own put
    // writes each box larger than its queue's room at once, a wait for the socket and a write a box,
    // and each write wakes the server, which then reads a box at a time on the same cores. The
    // rows go from the picture itself, each a piece of the write (rows that lie end to end in the
    // picture one piece): copied first, a ring's band would be copied twice.
    std::uint8_t* at = rows_.data();
    pieces_.clear();
    const std::size_t line = std::size_t(image.bytesPerLine());
    for (const QRect& r : rects) {
        const QRect d = r & image.rect();
        if (d.isEmpty()) continue;
        const std::size_t row = std::size_t(d.width()) * 4;
        at[0] = XCB_PUT_IMAGE;
        at[1] = XCB_IMAGE_FORMAT_Z_PIXMAP;
        put_u16(at + 2, std::uint16_t((kHeader + row * std::size_t(d.height())) / 4));
        put_u32(at + 4, window_);
        put_u32(at + 8, gc_);
        put_u16(at + 12, std::uint16_t(d.width()));
        put_u16(at + 14, std::uint16_t(d.height()));
        put_u16(at + 16, std::uint16_t(std::int16_t(d.x())));
        put_u16(at + 18, std::uint16_t(std::int16_t(d.y())));
        at[20] = 0;  // left pad
        at[21] = depth_;
        at[22] = at[23] = 0;
        pieces_.push_back({at, std::size_t(kHeader)});
        at += kHeader;
        const auto* first = image.constScanLine(d.y()) + d.x() * 4;
        if (row == line) {
            pieces_.push_back({const_cast<std::uint8_t*>(first), row * std::size_t(d.height())});
        } else {
            for (int y = 0; y < d.height(); ++y)
                pieces_.push_back({const_cast<std::uint8_t*>(first + line * std::size_t(y)), row});
        }
    }
    if (answered) {
        at[0] = XCB_GET_INPUT_FOCUS;
        at[1] = 0;
        put_u16(at + 2, 1);
        pieces_.push_back({at, std::size_t(kAnswered)});
        at += kAnswered;
    }
    // One write takes at most so many pieces: past that the rows are copied end to end after all.
    static const long kMaxPieces = std::max(16L, std::min(sysconf(_SC_IOV_MAX), 1024L));
    if (long(pieces_.size()) > kMaxPieces) {
        std::vector<std::uint8_t> whole;
        whole.reserve(total + kAnswered);
        for (const iovec& piece : pieces_) {
            const auto* b = static_cast<const std::uint8_t*>(piece.iov_base);
            whole.insert(whole.end(), b, b + piece.iov_len);
        }
        pieces_.assign(1, iovec{whole.data(), whole.size()});
        return write_pieces(requests, answered);
    }
    return write_pieces(requests, answered);
}

bool ServerPut::write_pieces(int requests, bool answered) {
    std::uint64_t sent = 0;
    if (!xcb_take_socket(c_, give_back, nullptr, 0, &sent)) return false;
    if (!xcb_writev(c_, pieces_.data(), int(pieces_.size()), std::uint64_t(requests) + (answered ? 1 : 0)))
        return false;
    if (answered) xcb_discard_reply64(c_, sent + std::uint64_t(requests) + 1);
    return true;
}

}  // namespace tfw
