/*
 * Checks how an image name is turned into a harmless file name and how the bytes are then written
 * into a download folder. The save test works on one real temporary folder from start to end, so
 * each step sees the files left by the steps before it, and the later folder listings depend on
 * that order. It covers a fresh save, a repeated one, a symlink, a directory in the way and an
 * empty name.
 */
#include "actions/image_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFileName, KeepsLettersOfAnyScriptAndNothingThatClimbs) {
    // A pair of dots becomes one underscore and each separator another, so "../../etc/passwd"
    // starts with four underscores. A single dot stays, which keeps the extension.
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

std::string content_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SaveImageBytes, StaysInFolderAndASecondSaveReplacesTheFirst) {
    // The process id keeps parallel test runs apart. The folder does not exist after the cleanup,
    // so the first save has to create it.
    const fs::path dir =
        fs::temp_directory_path() / ("tamvex-save-" + std::to_string(::getpid())) / "Downloads";
    fs::remove_all(dir.parent_path());

    const auto first = save_image_bytes(dir.string(), "../cat.png", "one");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(fs::path(*first).parent_path(), dir);
    EXPECT_EQ(fs::path(*first).filename(), "tamvex-__cat.png");

    const auto second = save_image_bytes(dir.string(), "../cat.png", "second");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(content_of(*first), "second");
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    EXPECT_EQ(files(), std::vector<std::string>{"tamvex-__cat.png"}) << "no second file, no leftover";

    // A link standing in the name is replaced, never written through.
    const fs::path outside = dir.parent_path() / "outside.txt";
    { std::ofstream(outside) << "keep"; }
    fs::create_symlink(outside, dir / "tamvex-dog.png");
    const auto linked = save_image_bytes(dir.string(), "dog.png", "dog");
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_FALSE(fs::is_symlink(dir / "tamvex-dog.png"));
    EXPECT_EQ(content_of(dir / "tamvex-dog.png"), "dog");
    EXPECT_EQ(content_of(outside), "keep");

    // A folder in the name: the error, and the folder and nothing else stays.
    fs::create_directory(dir / "tamvex-box.png");
    // The listing after this failed save would also show a partly written file if one had been
    // left behind.
    const auto blocked = save_image_bytes(dir.string(), "box.png", "box");
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(fs::is_directory(dir / "tamvex-box.png"));
    EXPECT_EQ(files(), (std::vector<std::string>{"tamvex-__cat.png", "tamvex-box.png", "tamvex-dog.png"}));

    // With an empty name only the "tamvex-" prefix is left, and that is still a usable file name.
    const auto bare = save_image_bytes(dir.string(), "", "x");
    ASSERT_TRUE(bare);
    EXPECT_EQ(fs::path(*bare).filename(), "tamvex-");
    fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tamvex
