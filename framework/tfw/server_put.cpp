#include "tfw/server_put.h"

#include <xcb/xcb.h>
#include <QGuiApplication>

#include <sys/socket.h>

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

bool ServerPut::put(const QImage& image, const QRegion& rects) {
    if (!ok_ || image.format() != format_ || xcb_connection_has_error(c_)) return false;
    constexpr std::uint64_t kHeader = 24;  // a put request's own bytes before its pixels
    for (const QRect& r : rects) {
        const QRect d = r & image.rect();
        if (kHeader + std::uint64_t(d.width()) * d.height() * 4 > max_bytes_) return false;
    }
    for (const QRect& r : rects) {
        const QRect d = r & image.rect();
        if (d.isEmpty()) continue;
        const std::size_t row = std::size_t(d.width()) * 4, bytes = row * std::size_t(d.height());
        // Grown, never shrunk: a step's boxes of many sizes would each clear the room they grow into.
        if (rows_.size() < bytes) rows_.resize(bytes);
        for (int y = 0; y < d.height(); ++y)
            std::memcpy(rows_.data() + row * std::size_t(y), image.constScanLine(d.y() + y) + d.x() * 4, row);
        // The request is written out or copied into the connection's queue before this returns.
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, std::uint16_t(d.width()),
                      std::uint16_t(d.height()), std::int16_t(d.x()), std::int16_t(d.y()), 0, depth_,
                      std::uint32_t(bytes), rows_.data());
    }
    xcb_flush(c_);
    return true;
}

}  // namespace tfw
