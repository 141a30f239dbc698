// The video metadata the client's video cards ask for, and the cards' pictures.
#include "server/png.h"
#include "server/test_server.h"

#include <string>

namespace vdrm_test {

namespace {

// A small dark-red picture, the same for every video.
std::string thumbnail_png() {
    constexpr std::uint32_t w = 16, h = 9;
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw += '\0';
        for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\x80\x10\x20", 3);
    }
    return png_stored(w, h, '\x02', raw);
}

}  // namespace

void install_embed_routes(TestServer& server) {
    const std::string api(kApi);
    server.add_route("GET", api + "/embed/youtube/{id}", [](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const std::string& id = req.params.at("id");
        return Response::json({{"ok", true}, {"title", "Демо-видео " + id}, {"author", "Демо-канал"}});
    });
    // Where the video site keeps its pictures; tests point the cards' picture host here.
    server.add_route("GET", "/vi/{id}/hqdefault.jpg", [](const Request&) {
        Response r;
        r.body = thumbnail_png();
        r.content_type = "image/png";
        return r;
    });
}

}  // namespace vdrm_test
