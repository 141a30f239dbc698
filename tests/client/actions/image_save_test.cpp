#include "actions/image_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFileName, KeepsLettersOfAnyScriptAndNothingThatClimbs) {
    const std::pair<const char*, const char*> cases[] = {
        {"my photo (1).png", "my_photo__1_.png"},
        {"фото.jpg", "фото.jpg"},
        {"a:b\\c/d.png", "a_b_c_d.png"},
        {"../../etc/passwd", "____etc_passwd"},
        {"..", "_"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(SaveImageBytes, StaysInFolderAndNeverOverwrites) {
    const fs::path dir =
        fs::temp_directory_path() / ("tamvex-save-" + std::to_string(::getpid())) / "Downloads";
    fs::remove_all(dir.parent_path());

    const auto first = save_image_bytes(dir.string(), "../cat.png", "one");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(fs::path(*first).parent_path(), dir);
    EXPECT_EQ(fs::path(*first).filename(), "tamvex-__cat.png");

    const auto second = save_image_bytes(dir.string(), "../cat.png", "two");
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::path(*second).filename(), "tamvex-__cat-1.png");
    const auto third = save_image_bytes(dir.string(), "../cat.png", "three");
    ASSERT_TRUE(third);
    EXPECT_EQ(fs::path(*third).filename(), "tamvex-__cat-2.png");

    std::ifstream in(*first);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "one");

    const auto bare = save_image_bytes(dir.string(), "", "x");
    ASSERT_TRUE(bare);
    EXPECT_EQ(fs::path(*bare).filename(), "tamvex-");
    fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tamvex
