#include "program_paths.h"
#include "theme/icons.h"

#include "builtin_assets.h"

#include <QByteArray>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TAMVEX_SOURCE_DIR;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every icon name written at a call site in the client's sources, with the file it is in.
std::map<std::string, std::string> icon_names_in_sources() {
    // icon("x", ...), svg_icon("x", ...), any *_icon("x", ...), a two-way choice inside such a call,
    // a button's `.icon = "x"` (or a two-way choice) and asset paths written out.
    const std::regex patterns[] = {
        std::regex(R"(\b\w*icon\s*\(\s*"([a-z0-9-]+)\")"),
        std::regex(R"(\b\w*icon\s*\([^;()]*\?\s*"([a-z0-9-]+)\"\s*:\s*"([a-z0-9-]+)\")"),
        std::regex(R"(\.icon\s*=\s*"([a-z0-9-]+)\")"),
        std::regex(R"(\.icon\s*=\s*[^,;{}]*\?\s*"([a-z0-9-]+)\"\s*:\s*"([a-z0-9-]+)\")"),
        std::regex(R"re("qv/([a-z0-9-]+)\.svg")re"),
    };
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "client" / "src")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        if (entry.path().filename() == "icons.cpp" || entry.path().filename() == "icons.h") continue;
        const std::string text = read_all(entry.path());
        // Every pattern holds one of these words; the regular expressions are slow on the rest.
        if (text.find("icon") == std::string::npos && text.find("qv/") == std::string::npos) continue;
        for (const std::regex& re : patterns)
            for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
                for (std::size_t g = 1; g < it->size(); ++g)
                    if ((*it)[g].matched) out.emplace((*it)[g].str(), entry.path().lexically_relative(kRoot).string());
    }
    return out;
}

TEST(IconRegistry, EveryNameTheCodeAsksForHasAFile) {
    const auto used = icon_names_in_sources();
    // The scan sees the call sites it is meant to see.
    ASSERT_TRUE(used.contains("minimize") && used.contains("diamond"));
    for (const auto& [name, file] : used) {
        EXPECT_TRUE(is_builtin_icon(name)) << "\"" << name << "\" asked for in " << file << " is not registered";
        EXPECT_TRUE(fs::exists(kRoot / "assets" / "builtin" / "icons" / (name + ".svg"))) << name << " in " << file;
    }
}

TEST(IconRegistry, RegistryAndFilesMatchAndEveryIconDraws) {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(kRoot / "assets" / "builtin" / "icons"))
        if (entry.path().extension() == ".svg") files.insert(entry.path().stem().string());
    std::set<std::string> registered;
    for (std::string_view n : builtin_icon_names()) registered.emplace(n);
    EXPECT_EQ(registered, files);
    for (const std::string& name : registered) {
        const std::string svg = read_all(kRoot / "assets" / "builtin" / "icons" / (name + ".svg"));
        QSvgRenderer renderer(QByteArray::fromStdString(svg));
        EXPECT_TRUE(renderer.isValid()) << name;
        EXPECT_FALSE(renderer.viewBoxF().isEmpty()) << name;
        EXPECT_EQ(icon_asset_path(name), "qv/" + name + ".svg");
    }
    for (const char* miss : {"", "bel", "bell.svg", "anime-wall", "BELL"}) EXPECT_FALSE(is_builtin_icon(miss)) << miss;
}

}  // namespace
}  // namespace tamvex
