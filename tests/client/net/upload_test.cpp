/*
 * Exercises sending and fetching files, first through pure helpers (type by name, multipart
 * layout, path encoding, the address rule) and then through real requests to the fixture's server.
 * The server cases send with `api` and then read what the server recorded, its parsed parts and
 * its request log, so a body is judged by how it was received and not by how it was built. The log
 * and the list of parts build up over the calls of a case, so the order of the uploads matters
 * where results are picked by index.
 */
#include "net/upload.h"
#include "net/address.h"
#include "net/api_client.h"
#include "net_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tamvex {
namespace {

using testing::ServerTest;

// The extension is matched without regard to case, and a name with no dot is looked up whole,
// which is why "png" is an image while "README" falls back to the general binary type. An empty
// extension ("file.") and an unknown one ("gz") fall back the same way.
TEST(Upload, MimeTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.PDF", "application/pdf"},
        {"png", "image/png"},
        {"README", "application/octet-stream"},
        {"file.", "application/octet-stream"},
        {"a.tar.gz", "application/octet-stream"},
        {"photo.JpEg", "image/jpeg"},
        {"notes.md", "text/plain; charset=utf-8"},
        {"clip.webm", "video/webm"},
        {"x\".png", "image/png"},
    };
    for (auto [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(Upload, BoundaryAndBodyLayout) {
    // The second argument alone shows as sixteen zero-padded hex digits, so 0x1234 ends in 1234; a
    // first argument of 1 changes the digits even when the second is 0.
    EXPECT_EQ(make_upload_boundary(0, 0x1234), "----TamvexNative0000000000001234");
    EXPECT_EQ(make_upload_boundary(1, 0), "----TamvexNative9e3779b97f4a7c15");
    // With no files the body is still closed by the final delimiter.
    EXPECT_EQ(build_multipart_body("B", "file", {}), "--B--\r\n");
    // The quote, CR and LF in the first name each become one underscore, since inside the quoted
    // filename they would end the value or the header line. The explicit length 2 keeps the NUL
    // byte, at which a string made from the bare literal would stop.
    const std::string body =
        build_multipart_body("B", "file", {{"a\"b\r\nc.txt", "one"}, {"два.png", std::string("\0\1", 2)}});
    EXPECT_EQ(body,
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a_b__c.txt\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\none\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"два.png\"\r\n"
              "Content-Type: image/png\r\n\r\n" +
                  std::string("\0\1", 2) + "\r\n--B--\r\n");
}

TEST(FileAddress, SegmentsAreEncodedAndClimbingIsRefused) {
    // The slashes stay as separators, while "#" and "?" must be encoded or they would begin the
    // fragment or the query of the address.
    EXPECT_EQ(encode_file_path("uploads/7/a b#?.png"), "uploads/7/a%20b%23%3F.png");
    EXPECT_EQ(encode_file_path("ф.txt"), "%D1%84.txt");
    // Only a segment that is exactly ".." refuses the path; "a..b" below merely contains the dots
    // and passes unchanged.
    EXPECT_FALSE(encode_file_path("uploads/../secret"));
    EXPECT_FALSE(encode_file_path(".."));
    EXPECT_EQ(encode_file_path("a..b/c"), "a..b/c");

    ApiClient api("https://host");
    // Until a token is set the query parameter is still there, with an empty value.
    EXPECT_EQ(api.file_url("x.png"), "https://host/api/vendrimoor/files/x.png?t=");
    api.set_token("abc.def");
    EXPECT_EQ(api.file_url("a/b c.png"), "https://host/api/vendrimoor/files/a/b%20c.png?t=abc.def");
    // A refused path gives an empty address, not one with the segment dropped.
    EXPECT_EQ(api.file_url("../etc/passwd"), "");
}

TEST(ServerAddress, LoopbackRule) {
    const std::pair<const char*, bool> cases[] = {
        {"https://chat.example", true},
        {"wss://chat.example/ws", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"ws://[::1]:9/api", true},
        {"http://localhost/x", true},
        {"http://chat.example", false},
        {"ws://10.0.0.1", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://user@127.0.0.1.x/", false},
        {"ftp://127.0.0.1", false},
        {"chat.example", false},
    };
    for (auto [url, ok] : cases) EXPECT_EQ(is_allowed_server_url(url), ok) << url;
}

TEST_P(ServerTest, MultipartUploadIsParsedByTheServer) {
    // The length of 10 keeps the NUL and the byte after it. The data also holds CRLF, which a
    // multipart parser must not take for the end of the part.
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
    ApiResult r = api->upload_file("/upload", "file", {{"отчёт.PDF", "%PDF-1.4"}, {"pic \"1\".png", binary}});
    ASSERT_TRUE(r.has_value()) << r.error().user_text();
    ASSERT_EQ((*r)["files"].size(), 2u);

    auto parts = server->uploads();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].field, "file");
    EXPECT_EQ(parts[0].filename, "отчёт.PDF");
    EXPECT_EQ(parts[0].content_type, "application/pdf");
    EXPECT_EQ(parts[0].data, "%PDF-1.4");
    EXPECT_EQ(parts[1].filename, "pic _1_.png");
    EXPECT_EQ(parts[1].content_type, "image/png");
    EXPECT_EQ(parts[1].data, binary);
    auto log = server->requests_to("/api/vendrimoor/upload");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].content_type.starts_with("multipart/form-data; boundary=----TamvexNative"));
    EXPECT_EQ(log[0].authorization, "Bearer " + token);

    // The stored file comes back through its address, whose path is encoded segment by segment.
    const std::string path = (*r)["files"][1]["file"];
    auto bytes = api->download(api->file_url(path));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().user_text();
    EXPECT_EQ(*bytes, binary);
}

// A file given by its path is read while it is sent, beside one given by its bytes; a body larger
// than the pieces it goes out in arrives whole.
TEST_P(ServerTest, UploadStreamsAFileFromItsPath) {
    testing::TempDir dir;
    std::string big(3u << 20, '\0');
    // The pattern does not simply repeat every 256 bytes: byte 42 is 5502 >> 7 = 42, but byte 43
    // is 5633 >> 7 = 44. Pieces sent twice or in the wrong order are thus more likely to show than
    // with a plain counter.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    const std::string path = (dir.path() / "big.bin").string();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), f), big.size());
        // Closing flushes what stdio still buffers; the upload reads the file through its path, so
        // this has to come first.
        std::fclose(f);
    }
    ApiResult r =
        api->upload_file("/upload", "file", {{"a.txt", "first"}, {"big.bin", "", path}, {"empty.txt", ""}});
    ASSERT_TRUE(r.has_value()) << r.error().user_text();
    auto parts = server->uploads();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].data, "first");
    EXPECT_EQ(parts[1].filename, "big.bin");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not three megabytes of
    // data.
    EXPECT_TRUE(parts[1].data == big) << parts[1].data.size() << " bytes";
    EXPECT_EQ(parts[2].data, "");

    // A path that cannot be read fails before anything is sent, and the text blames the file, not
    // the connection: a missing file, and one that is no regular file (refused as root too).
    server->clear_requests();
    // Texts are compared as prefixes: for the missing file only the part up to the reason is
    // fixed, for the directory the reason too.
    const std::pair<std::string, std::string> unreadable[] = {
        {path + ".gone", "файл «f» не читается: "},
        {dir.path().string(), "файл «f» не читается: это не обычный файл"},
    };
    for (const auto& [where, text] : unreadable) {
        SCOPED_TRACE(where);
        ApiResult refused = api->upload_file("/upload", "file", {{"f", "", where}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().user_text().starts_with(text)) << refused.error().user_text();
    }
    EXPECT_TRUE(server->requests_to("/api/vendrimoor/upload").empty());
}

// A large body goes on a new connection that is closed after it; small uploads keep theirs.
TEST_P(ServerTest, ALargeUploadGoesOnAConnectionOfItsOwn) {
    // The order small, large, small is what the test rests on: the third upload can show a return
    // to the first connection only if the large one came between them.
    const std::string big(2u << 20, 'b');
    for (const std::string& bytes : {std::string("one"), big, std::string("two")})
        ASSERT_TRUE(api->upload_file("/upload", "file", {{"f.bin", bytes}}).has_value());
    const auto sent = server->requests_to("/api/vendrimoor/upload");
    ASSERT_EQ(sent.size(), 3u) << vdrm_test::describe(sent);
    EXPECT_NE(sent[1].connection, sent[0].connection);
    // The large upload is the first request on its connection, while the last small one finds
    // earlier requests on the connection it shares with the first.
    EXPECT_EQ(sent[1].on_connection, 0u);
    EXPECT_EQ(sent[2].connection, sent[0].connection);
    EXPECT_GT(sent[2].on_connection, 0u);
    EXPECT_EQ(server->uploads().at(1).data.size(), big.size());
}

// A refused download reports the bare status, for 401 as well as for 404. The second address is
// built after set_token, so it carries the wrong token in its query; the log must show no
// Authorization header on these requests.
TEST_P(ServerTest, DownloadErrorsAreStatusesNotExpiry) {
    auto missing = api->download(api->file_url("uploads/none.png"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().user_text(), "ошибка сервера 404");
    api->set_token("wrong");
    auto unauthorised = api->download(api->file_url("uploads/none.png"));
    ASSERT_FALSE(unauthorised.has_value());
    EXPECT_EQ(unauthorised.error().user_text(), "ошибка сервера 401");
    for (const auto& r : server->requests_to("/api/vendrimoor/files")) EXPECT_EQ(r.authorization, "");
}

TEST_P(ServerTest, CutOffDownloadFails) {
    server->add_static_file("/blob", std::string(100000, 'z'), "application/octet-stream");
    // The server breaks off the body, and the download must end as a network error instead of
    // returning the bytes that did arrive.
    server->inject_fault("GET", "/blob", {.cut_off = true});
    auto r = api->download(server->base_url() + "/blob");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_network());
}

}  // namespace
}  // namespace tamvex
