// The video metadata the client's video cards ask for, and the cards' pictures.
#include "server/png.h"
#include "server/test_server.h"

#include <cctype>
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
    // The embed player's stand-in: a page that shows which video it was asked for and from where.
    server.add_route("GET", "/embed/{id}", [](const Request& req) {
        auto q = [&](const char* k) {
            auto it = req.query.find(k);
            return it == req.query.end() ? std::string() : it->second;
        };
        std::string id;
        for (char c : req.params.at("id"))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') id += c;
        std::string start;
        for (char c : q("start"))
            if (std::isdigit(static_cast<unsigned char>(c))) start += c;
        Response r;
        r.content_type = "text/html; charset=utf-8";
        r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
                 "background:#1d6b4f;color:#fff;font:600 22px sans-serif;display:flex;align-items:center;"
                 "justify-content:center}</style></head><body><div id=\"v\">&#9654; " +
                 id + " @ " + start + "s</div></body></html>";
        return r;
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
