// The video metadata the client's video cards ask for.
#include "server/test_server.h"

#include <string>

namespace vdrm_test {

void install_embed_routes(TestServer& server) {
    const std::string api(kApi);
    server.add_route("GET", api + "/embed/youtube/{id}", [](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const std::string& id = req.params.at("id");
        return Response::json({{"ok", true}, {"title", "Демо-видео " + id}, {"author", "Демо-канал"}});
    });
}

}  // namespace vdrm_test
