/*
 * Exercises the incident log from both ends: lines go in through append_incident or are written to
 * disk by hand, and come out as raw file text or as the report from build_incident_report. The log
 * keeps two generations, current.jsonl and previous.jsonl, and writing the files directly lets a
 * test control their sizes and contents to the byte. SetUp points the log at a shared temporary
 * folder and then wipes the incident folder, so a fixture test starts with neither file. The test
 * of the log before setup stands outside the fixture, because SetUp would set the log up.
 */
#include "incident/incident.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

using testing_files::slurp;

// The newline that ends the text adds no empty element, so a log with one appended line gives
// exactly one entry.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The log is set once per process, so one fixture folder serves every test here.
class IncidentLogTest : public ::testing::Test {
  protected:
    static fs::path data_dir() {
        // The static runs the lambda once, on the first call. mkdtemp fills in the name inside the
        // local array, and the returned path copies it before the array goes away.
        static fs::path dir = [] {
            char tmpl[] = "/tmp/tamvex-incident-XXXXXX";
            return fs::path(::mkdtemp(tmpl));
        }();
        return dir;
    }
    static fs::path folder() { return data_dir() / "native-incidents"; }
    // The wipe comes after the rotation, so nothing the rotation leaves on disk reaches the test.
    // Tests that write log files by hand must therefore create the folder first, while
    // append_incident makes it for itself.
    void SetUp() override {
        rotate_incident_log(data_dir());
        fs::remove_all(folder());
    }
};

TEST(IncidentLogBeforeSetup, WritesNothing) {
    // Runs first in this binary (declared first): the log is not set up yet.
    if (incident_signal_info() != nullptr) GTEST_SKIP() << "log already set up by an earlier test";
    // Appending before setup has to be harmless: the session then still reads as "?" and the
    // report stays empty.
    append_incident("ws_closed", {{"reason", "x"}});
    EXPECT_EQ(incident_session_id(), "?");
    EXPECT_EQ(build_incident_report(""), "");
}

TEST_F(IncidentLogTest, LineHasStandardKeysThenFieldsInOrder) {
    append_incident("ws_closed", {{"reason", "сброс"}, {"code", 1006}, {"event", "renamed"}});
    auto lines = lines_of(folder() / "current.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    // The ordered variant is needed here: plain nlohmann::json sorts its keys, which would hide
    // the order in the file.
    auto j = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Three fields were passed but only two keys follow the five standard ones, since "event"
    // overwrites an existing key and keeps its position.
    EXPECT_EQ(keys, (std::vector<std::string>{"time_ms", "event", "version", "session", "up_ms", "reason",
                                              "code"}));
    EXPECT_EQ(j["event"], "renamed");  // a caller's "event" replaces the name in place
    EXPECT_EQ(j["version"], "0.2.44");
    EXPECT_EQ(j["session"], incident_session_id());
    EXPECT_EQ(j["reason"], "сброс");
    EXPECT_NE(lines[0].find("\"reason\":\"сброс\""), std::string::npos) << "non-ASCII written as it is";
}

TEST_F(IncidentLogTest, AccessTokenInAddressesIsMasked) {
    append_incident("ws_connect_failed",
                    {{"url", "wss://h/api/vendrimoor/ws?t=SECRET123&v=0.2.44-alpha"},
                     {"nested", nlohmann::ordered_json::array({"https://h/f.png?t=SECRET123"})}});
    // Searching the whole text covers the top-level address as well as the one inside the nested
    // array.
    const std::string text = slurp(folder() / "current.jsonl");
    EXPECT_EQ(text.find("SECRET123"), std::string::npos) << text;
    EXPECT_NE(text.find("ws?t=***&v=0.2.44-alpha"), std::string::npos);
}

TEST_F(IncidentLogTest, RotatesBeforeALineThatWouldPassTheCap) {
    fs::create_directories(folder());
    // Leaves exactly `size` bytes, the last of them a newline, replacing what was there. `size`
    // must be at least 1.
    auto fill = [&](std::size_t size) {
        std::ofstream(folder() / "current.jsonl", std::ios::binary | std::ios::trunc)
            << std::string(size - 1, 'x') << '\n';
    };
    // A marker for rotation: it survives as long as current.jsonl has not been moved over it.
    std::ofstream(folder() / "previous.jsonl") << "old generation\n";

    // A line of the same size as the probe: measure it first on an empty log.
    append_incident("probe");
    const auto line_len = fs::file_size(folder() / "current.jsonl");

    // "up_ms" may gain a digit between two lines, never lose one: leave that slack on the fitting side.
    fill(kIncidentFileCap - line_len - 4);
    append_incident("probe");
    EXPECT_LE(fs::file_size(folder() / "current.jsonl"), kIncidentFileCap);
    EXPECT_EQ(slurp(folder() / "previous.jsonl"), "old generation\n");

    // The fill and a line of the measured length add up to the cap plus one byte, the smallest
    // overflow.
    fill(kIncidentFileCap - line_len + 1);  // cannot fit: current becomes previous first
    append_incident("probe");
    // The previous generation has the exact size of the fill, so the file moved whole and the new
    // line went to a fresh one.
    EXPECT_EQ(fs::file_size(folder() / "previous.jsonl"), kIncidentFileCap - line_len + 1);
    EXPECT_GE(fs::file_size(folder() / "current.jsonl"), line_len);
    EXPECT_LT(fs::file_size(folder() / "current.jsonl"), line_len + 4);
}

// The files hold 40 and 30 lines, 70 in all, so the last fifty start at n = 20: twenty from
// previous.jsonl and thirty from current.jsonl.
TEST_F(IncidentLogTest, ReportShowsTheLastFiftyParsableLines) {
    fs::create_directories(folder());
    {
        // The inner scope closes the stream, which puts its bytes on disk before the report reads
        // them.
        std::ofstream prev(folder() / "previous.jsonl", std::ios::binary);
        // These lines end in \r\n, yet the report is expected to show them with a bare \n.
        for (int i = 0; i < 40; ++i) prev << "{\"n\":" << i << "}\r\n";
    }
    {
        std::ofstream cur(folder() / "current.jsonl", std::ios::binary);
        for (int i = 40; i < 70; ++i)
            cur << (i == 60 ? std::string("{broken") : "{\"n\":" + std::to_string(i) + "}") << "\n";
    }
    const std::string report = build_incident_report("");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(report.rfind("Tamvex Vendrimoor Native 0.2.44 · ОС: linux · аптайм: ", 0), 0u) << report;
    EXPECT_EQ(report.find("связь: "), std::string::npos);
    EXPECT_EQ(report.find("{\"n\":19}"), std::string::npos);
    EXPECT_NE(report.find("{\"n\":20}\n"), std::string::npos);
    EXPECT_NE(report.find("{\"n\":69}\n"), std::string::npos);
    std::size_t count = 0;
    for (std::size_t p = report.find("{\"n\""); p != std::string::npos; p = report.find("{\"n\"", p + 1))
        ++count;
    EXPECT_EQ(count, 49u);  // the broken line is one of the 50 and is dropped

    const std::string with_link = build_incident_report("таймаут wss://h/ws?t=abc");
    EXPECT_NE(with_link.find("\nсвязь: таймаут wss://h/ws?t=***\n"), std::string::npos) << with_link;
}

TEST_F(IncidentLogTest, LongReportIsCut) {
    fs::create_directories(folder());
    {
        std::ofstream cur(folder() / "current.jsonl", std::ios::binary);
        std::string ya;
        for (int i = 0; i < 400; ++i) ya += "я";
        // A line takes 809 bytes: 800 for the two-byte letters, 8 for the JSON around them and a
        // newline. Fifty lines make 40450 bytes, well over the length at which the report is cut.
        for (int i = 0; i < 50; ++i) cur << "{\"t\":\"" << ya << "\"}\n";
    }
    const std::string report = build_incident_report("");
    const std::string tail = "\n… (обрезано)\n";
    ASSERT_GE(report.size(), 8000u);
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

TEST(IncidentSessionId, MixesPidAndClock) {
    EXPECT_EQ(make_incident_session_id(1, 0), "9e3779b97f4a7c15");
    // With pid 0 the clock value shows through unchanged, padded to sixteen hex digits.
    EXPECT_EQ(make_incident_session_id(0, 0x10), "0000000000000010");
    EXPECT_NE(make_incident_session_id(4242, 1000), make_incident_session_id(4242, 1001));
}

}  // namespace
}  // namespace tamvex
