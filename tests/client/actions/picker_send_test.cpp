/*
 * Checks the JSON bodies built for GIFs and stickers picked from a panel. A GIF with a stored file
 * goes out as an attachment and one without as a link, while a sticker is an attachment that also
 * carries its own record. Bodies are compared as dumped text, so the order of the keys matters as
 * well.
 */
#include "actions/picker_send.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

TEST(GifBody, StoredFileOrLink) {
    struct Case {
        GifItem item;
        const char* body;
    };
    // The extension is lower-cased but the file path keeps its case, and a file without a dot
    // counts as "gif". The "#480x270" suffix needs both sizes, so a width of 0 drops it.
    const Case cases[] = {
        {{.id = "a", .title = "Котик", .file = "gifs/1/cat.GIF"},
         R"({"content":"","attachments":[{"file":"gifs/1/cat.GIF","name":"Котик","ext":"gif","size":0}]})"},
        // A blank title gives "gif." + the lower-case extension; a title is sent untrimmed.
        {{.id = "a", .title = "  \t", .file = "x/y.WEBP"},
         R"({"content":"","attachments":[{"file":"x/y.WEBP","name":"gif.webp","ext":"webp","size":0}]})"},
        {{.id = "a", .title = " hi ", .file = "noext"},
         R"({"content":"","attachments":[{"file":"noext","name":" hi ","ext":"gif","size":0}]})"},
        {{.id = "Xy7", .w = 480, .h = 270},
         R"({"content":"https://media.giphy.com/media/Xy7/giphy.gif#480x270"})"},
        {{.id = "Xy7", .w = 0, .h = 270}, R"({"content":"https://media.giphy.com/media/Xy7/giphy.gif"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(gif_message_body(c.item).dump(), c.body) << c.item.id;
    // The second argument replaces the host of the link; without sizes no suffix follows.
    EXPECT_EQ(gif_message_body({.id = "q"}, "http://127.0.0.1:9").dump(),
              R"({"content":"http://127.0.0.1:9/media/q/giphy.gif"})");
}

TEST(StickerBody, CarriesTheStickerRecord) {
    // The attachment name is "sticker." plus the lower-cased extension, not the name of the stored
    // file.
    const Sticker s{.id = 5, .pack = 2, .file = "stickers/2/Wave.PNG", .emoji = "👋", .size = 1234};
    EXPECT_EQ(
        sticker_message_body(s).dump(),
        R"({"content":"","attachments":[{"file":"stickers/2/Wave.PNG","name":"sticker.png","ext":"png",)"
        R"("size":1234,"sticker":{"id":5,"pack":2,"emoji":"👋"}}]})");
    // A file without "." goes as a PNG.
    const Sticker bare{.id = 6, .pack = 2, .file = "stickers/2/wave", .size = 9};
    EXPECT_EQ(sticker_message_body(bare)["attachments"][0]["name"], "sticker.png");
    EXPECT_EQ(sticker_message_body(bare)["attachments"][0]["ext"], "png");
}

}  // namespace
}  // namespace tamvex
