/*
 * Checks how picked paths and pasted pictures become attachments: which files are accepted, what
 * text names a refusal, and how names and labels are formed. The file tests build real entries in
 * a TempDir and pass their paths to check_attachment_files, which returns accepted files and
 * errors side by side. The naming and label tests touch no disk.
 */
#include "actions/attachments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

// Owns a scratch directory for one test and deletes it with everything inside on destruction.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps parallel test processes apart, but two TempDir objects alive in one
        // process would share the directory, and the second would wipe the first.
        path = fs::temp_directory_path() / ("tamvex-attach-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name, std::size_t size) const {
        const auto p = path / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p.string();
    }
};

TEST(CheckAttachmentFiles, LimitsFoldersAndErrorsInPathOrder) {
    TempDir dir;
    // The limit is inclusive: a file of exactly kMaxAttachmentBytes passes and one byte more is
    // refused.
    const auto exact = dir.file("exact.bin", kMaxAttachmentBytes);
    const auto over = dir.file("over.bin", kMaxAttachmentBytes + 1);
    const auto small = dir.file("привет.txt", 3);
    fs::create_directories(dir.path / "folder");
    const auto missing = (dir.path / "missing.txt").string();

    const auto r = check_attachment_files({exact, over, (dir.path / "folder").string(), missing, small});
    // The files that pass are taken by their paths, unread: the upload streams them.
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].name, "exact.bin");
    EXPECT_EQ(r.files[0].path, exact);
    EXPECT_TRUE(r.files[0].bytes.empty());
    EXPECT_EQ(r.files[1].name, "привет.txt");
    EXPECT_EQ(r.files[1].path, small);
    EXPECT_TRUE(r.files[1].bytes.empty());
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0], "over.bin: больше 25 МБ");
    EXPECT_EQ(r.errors[1], "folder: это папка");
    EXPECT_TRUE(r.errors[2].starts_with("missing.txt: ")) << r.errors[2];
}

TEST(CheckAttachmentFiles, MoreFilesThanRoomReadsNoneAndStillNamesTheRefused) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i) paths.push_back(dir.file("f" + std::to_string(i) + ".txt", 3));
    // Eight paths, seven of them usable. The missing one sits in the middle, so the check must go
    // on past it and past the limit to report it.
    paths.insert(paths.begin() + 3, (dir.path / "missing.txt").string());
    auto r = check_attachment_files(paths);
    EXPECT_TRUE(r.too_many);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("missing.txt: ")) << r.errors[0];
    // Only usable files count against the room: with room for 7, the eight paths pass and the
    // missing one is still just an error.
    r = check_attachment_files(paths, 7);
    EXPECT_FALSE(r.too_many);
    EXPECT_EQ(r.files.size(), 7u);
    EXPECT_EQ(r.errors.size(), 1u);
}

TEST(CheckAttachmentFiles, FifoIsRefusedWithoutHanging) {
    TempDir dir;
    const auto fifo = (dir.path / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // Opening a pipe for reading blocks until a writer appears, and /dev/zero never ends, so both
    // have to be refused by file type before any read.
    const auto r = check_attachment_files({fifo, "/dev/zero"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], "pipe: это не обычный файл");
    EXPECT_EQ(r.errors[1], "zero: это не обычный файл");
}

TEST(CheckAttachmentFiles, UnreadableFileIsRefusedBeforeReading) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const auto locked = dir.file("locked.txt", 10);
    // Without permission bits only a privileged user can open the file. The directory stays
    // writable, so TempDir can still delete it.
    fs::permissions(locked, fs::perms::none);
    const auto r = check_attachment_files({locked});
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("locked.txt: ")) << r.errors[0];
}

TEST(AttachmentNames, LastComponentOrFallback) {
    EXPECT_EQ(attachment_name("/a/b/c.png"), "c.png");
    EXPECT_EQ(attachment_name("/a/b/"), "b");
    EXPECT_EQ(attachment_name("/"), "file.bin");
    EXPECT_EQ(attachment_name(""), "file.bin");
    // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(attachment_name("/x/bad\xff.txt"), "bad\xEF\xBF\xBD.txt");
}

TEST(PastedPictures, NamesLimitAndLabels) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so month 2 appears as "03" in the name.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(pasted_image_name(t, "png"), "image_2026-03-03_14-05-09.png");
    // The extension is normalised: "JPEG" becomes "jpg", and one that is not recognised, such as
    // "tiff", falls back to "png".
    EXPECT_EQ(pasted_image_name(t, "JPEG"), "image_2026-03-03_14-05-09.jpg");
    EXPECT_EQ(pasted_image_name(t, "tiff"), "image_2026-03-03_14-05-09.png");
    EXPECT_EQ(pasted_image_name(t, "webp"), "image_2026-03-03_14-05-09.webp");

    EXPECT_FALSE(pasted_image_refusal("a.png", kMaxAttachmentBytes));
    EXPECT_EQ(pasted_image_refusal("a.png", kMaxAttachmentBytes + 1).value_or(""), "a.png: больше 25 МБ");

    auto files = [](std::size_t n) { return std::vector<UploadFile>(n, UploadFile{"f.txt", "x"}); };
    // One file is shown by its name, several by a count whose noun follows Russian plural rules: 3
    // файла, but 5 файлов.
    EXPECT_EQ(send_label(files(1)), "«f.txt»");
    EXPECT_EQ(send_label(files(3)), "3 файла");
    EXPECT_EQ(send_label(files(5)), "5 файлов");
    EXPECT_FALSE(file_count_refusal(6));
    EXPECT_EQ(file_count_refusal(7).value_or(""), "За раз — не больше 6 файлов");
}

}  // namespace
}  // namespace tamvex
