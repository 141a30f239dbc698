/*
 * Checks two parts of audio capture with in-memory data: the choice of which process trees to
 * record, and the mixing of queued 16-bit samples into fixed-size chunks. The classification tests
 * feed a hand-built process table and lists of session pids through the classifier, then compare
 * target and excluded pids. The mixer tests fill sources with one constant value, so a wrong gain,
 * clamp or gap shows up in a single output sample. Source state carries over between mix calls, so
 * the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "audio_filter.h"
#include "audio_mixer.h"

using namespace tcap;

namespace {

// Keeps the order of the targets, so the comparisons below check order and duplicates as well as
// membership.
std::vector<uint32_t> target_pids(const AudioClassification& c) {
    std::vector<uint32_t> v;
    for (auto& t : c.targets) v.push_back(t.pid);
    return v;
}

// init(1) > client(100, tamvex-vendrimoor-native) > webview(101), tool(102 "helper");
// init > browser(200) > browser(201) > browser(202); init > launcher(300) > game(301);
// init > obs64(400) > child(401); init > steam-like(500) > tamvex-vendrimoor(501).
ProcessMap sample_processes() {
    // Each entry maps a pid to its parent pid and name. Names are already in normalized form,
    // lower case without ".exe".
    return {
        {1, {0, "init"}},
        {100, {1, "tamvex-vendrimoor-native"}},
        {101, {100, "msedgewebview2"}},
        {102, {100, "helper"}},
        {103, {100, "tamvex-native-capture-helper"}},
        {200, {1, "browser"}},
        {201, {200, "browser"}},
        {202, {201, "browser"}},
        {300, {1, "launcher"}},
        {301, {300, "game"}},
        {400, {1, "obs64"}},
        {401, {400, "player"}},
        {500, {1, "shop"}},
        {501, {500, "tamvex-vendrimoor-native"}},
        {600, {1, "obs64x"}},
        {700, {1, "voicemeeter8"}},
        {800, {1, "loner"}},
    };
}

}  // namespace

TEST(AudioFilter, NamesAndTrees) {
    EXPECT_EQ(normalize_process_name("OBS64.EXE"), "obs64");
    EXPECT_EQ(normalize_process_name("Game.exe"), "game");
    EXPECT_TRUE(is_router_name("obs"));
    EXPECT_TRUE(is_router_name("obs64"));
    EXPECT_FALSE(is_router_name("obs64x"));
    EXPECT_TRUE(is_router_name("voicemeeter8"));
    EXPECT_TRUE(is_router_name("nvidia broadcast ui"));
    EXPECT_FALSE(is_router_name("kris"));

    // Cycles end harmlessly and the set holds its root.
    ProcessMap cyc{{1, {2, "a"}}, {2, {1, "b"}}};
    // Pids 1 and 2 are each other's parent, so a walk that did not remember visited pids would
    // never finish.
    auto tree = process_tree(1, build_children(cyc));
    EXPECT_EQ(tree, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(process_tree(9, {}), (std::set<uint32_t>{9}));
}

// Sessions collapse to the top of their tree: 202 and 201 climb through parents of the same name
// to 200 and give one target, while 301 is dropped because its ancestor 300 is also a session. A
// pid missing from the table, such as 999, lands in neither list.
TEST(AudioFilter, ClassificationTable) {
    const auto procs = sample_processes();
    struct Case {
        const char* what;
        std::vector<uint32_t> sessions;
        std::vector<uint32_t> targets, excluded;
    } cases[] = {
        {"browser child of the same name gives the top process", {202, 201}, {200}, {}},
        {"launcher and game: only the launcher stays", {301, 300}, {300}, {}},
        {"program started by the client is captured", {102}, {102}, {}},
        {"client and its web view are not", {100, 101, 103}, {}, {100, 101, 103}},
        {"launcher of a client is excluded", {500}, {}, {500}},
        {"router and its tree", {400, 401}, {}, {400, 401}},
        {"whole-name rule", {600}, {600}, {}},
        {"prefix rule", {700}, {}, {700}},
        {"ended process ignored", {999, 800}, {800}, {}},
        {"no sessions", {}, {}, {}},
    };
    for (auto& c : cases) {
        // 100 is the client's pid and 103 the capture helper's; 102 is also a child of 100, yet
        // stays a target.
        auto r = classify_sessions(procs, c.sessions, 100, 103);
        EXPECT_EQ(target_pids(r), c.targets) << c.what;
        EXPECT_EQ(r.excluded, c.excluded) << c.what;
    }
    // Target names come from the process table.
    auto r = classify_sessions(procs, {202}, 100, 103);
    EXPECT_EQ(r.targets[0].name, "browser");
}

namespace {

MixSource source_with(size_t samples, int16_t value) {
    MixSource s;
    s.samples.assign(samples, value);
    return s;
}

// Joins two little-endian bytes. The cast restores the sign: bytes 0x00 and 0x80 give 32768, which
// becomes -32768.
int16_t sample_at(const std::array<uint8_t, kChunkBytes>& c, size_t k) {
    return int16_t(c[2 * k] | c[2 * k + 1] << 8);
}

}  // namespace

TEST(AudioMixer, SilenceClampAndPriming) {
    std::array<int32_t, kChunkSamples> mix{};
    std::array<uint8_t, kChunkBytes> chunk{};
    std::vector<MixSource> none;
    EXPECT_FALSE(mix_chunk(none, mix, chunk)) << "no source: silence, nothing to send";

    std::vector<MixSource> quiet;
    // 4000 samples exceed the 3840 needed for priming, so the false result comes from the quiet
    // values alone.
    quiet.push_back(source_with(4000, 4));
    EXPECT_FALSE(mix_chunk(quiet, mix, chunk)) << "every value within -4..4";
    std::vector<MixSource> five;
    five.push_back(source_with(4000, -5));
    EXPECT_TRUE(mix_chunk(five, mix, chunk));

    std::vector<MixSource> loud;
    loud.push_back(source_with(4000, 30000));
    loud.push_back(source_with(4000, 30000));
    EXPECT_TRUE(mix_chunk(loud, mix, chunk));
    EXPECT_EQ(sample_at(chunk, 0), 32767);
    std::vector<MixSource> low;
    low.push_back(source_with(4000, -30000));
    low.push_back(source_with(4000, -30000));
    // The buffers are reused from the loud case, so the sums must start from zero again: 60000
    // left over would cancel -60000 instead of clamping to -32768.
    mix_chunk(low, mix, chunk);
    EXPECT_EQ(sample_at(chunk, 7), -32768);

    // A new source adds nothing until it holds 3840 samples.
    std::vector<MixSource> fresh;
    // One pair short of the limit: the call must leave the queue untouched, and the two pushes
    // below complete that pair.
    fresh.push_back(source_with(3838, 1000));
    EXPECT_FALSE(mix_chunk(fresh, mix, chunk));
    EXPECT_FALSE(fresh[0].primed);
    EXPECT_EQ(fresh[0].samples.size(), 3838u);
    fresh[0].samples.push_back(1000);
    fresh[0].samples.push_back(1000);
    EXPECT_TRUE(mix_chunk(fresh, mix, chunk));
    EXPECT_TRUE(fresh[0].primed);
    EXPECT_EQ(fresh[0].samples.size(), 3840u - 1920u);  // level 1920: 960 pairs
}

TEST(AudioMixer, DriftRuleTakes959To961Pairs) {
    std::array<int32_t, kChunkSamples> mix{};
    std::array<uint8_t, kChunkBytes> chunk{};
    struct Case {
        float level;
        size_t queued;
        size_t taken_pairs;
    } cases[] = {{3000.f, 8000, 961}, {2000.f, 8000, 960}, {1000.f, 8000, 959}};
    for (auto& c : cases) {
        std::vector<MixSource> v;
        v.push_back(source_with(c.queued, 100));
        v[0].primed = true;
        // Hold the level where it is: the queue depth equals it.
        v[0].level = c.level;
        // The level counts pairs and the queue counts single samples, hence the doubling: level
        // 3000 means 6000 samples, of which 961 pairs, or 1922 samples, are taken.
        v[0].samples.assign(size_t(c.level) * 2, 100);
        const size_t before = v[0].samples.size();
        mix_chunk(v, mix, chunk);
        EXPECT_EQ((before - v[0].samples.size()) / 2, c.taken_pairs) << c.level;
        // Taking 959 pairs removes only 1918 samples, yet sample 1919 must still be filled.
        EXPECT_EQ(sample_at(chunk, 1919), 100);
    }
    // A short queue gives what it has and waits to refill.
    std::vector<MixSource> shortq;
    // An odd count: 500 whole pairs are taken and the single sample left over stays queued. Output
    // past sample 999 is silence.
    shortq.push_back(source_with(1001, 7));
    shortq[0].primed = true;
    shortq[0].level = 1500;
    mix_chunk(shortq, mix, chunk);
    EXPECT_EQ(shortq[0].samples.size(), 1u);
    EXPECT_FALSE(shortq[0].primed);
    EXPECT_EQ(sample_at(chunk, 999), 7);
    EXPECT_EQ(sample_at(chunk, 1000), 0);

    // Trimming drops 15362 samples, an even number, so the odd sample survives and pairs stay
    // aligned. The level restarts at 1920 pairs to match the shortened queue.
    MixSource behind = source_with(19203, 1);
    EXPECT_TRUE(trim_source(behind));
    EXPECT_EQ(behind.samples.size(), 3841u);
    EXPECT_EQ(behind.level, 1920.f);
}
