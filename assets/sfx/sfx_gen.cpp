// Makes the client's sound clips: 16-bit little-endian mono PCM meant for 48 kHz, all in one blob,
// and a C++ source that embeds the blob and lists where each clip lies in it.
//   tamvex_sfx_gen <out.bin> <out.cpp>
// Everything is synthesised from a fixed seed, so two runs give the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The recipes in main go through melody, which strikes notes into a buffer of doubles, or through
// key_sound, which mixes filtered noise with a sine, and to_pcm then scales each buffer on its
// own. The clips are finished in memory first and written afterwards; the put lambda appends
// samples and moves the shared offset on, so a table row must be built along with its write. The
// key sounds draw on one random generator, so adding, moving or lengthening one changes the noise
// of those made after it.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

using Wave = std::vector<double>;

// A xorshift generator: the state must not be zero, since zero stays zero and next() would then
// give -1 for good.
struct Rng {
    uint64_t s;
    double next() {  // -1..1
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits over 2^52 give a value from 0 to just under 2, so the result can be -1
        // but not 1.
        return double(s >> 11) / double(1ull << 52) - 1.0;
    }
};

Wave silence(double seconds) { return Wave(size_t(std::lround(seconds * kRate)), 0.0); }

// A struck bar or bell: partials (frequency ratio, level, decay per second) over a fundamental.
struct Partial {
    // Ratio multiplies the struck frequency. Decay is an exponential rate: at 7.0 a partial is
    // down to 1/e of its level after 1/7 s.
    double ratio, level, decay;
};
struct Timbre {
    std::vector<Partial> partials;
    double attack;  // seconds
};

const Timbre kGlass{{{1.0, 1.0, 7.0}, {3.93, 0.35, 16.0}, {9.4, 0.12, 30.0}}, 0.002};
const Timbre kWood{{{1.0, 1.0, 13.0}, {2.76, 0.45, 26.0}, {5.4, 0.15, 45.0}}, 0.001};
const Timbre kBells{{{1.0, 1.0, 3.2}, {2.0, 0.55, 4.5}, {2.76, 0.4, 5.5}, {5.4, 0.25, 8.0}, {8.9, 0.12, 12.0}}, 0.003};

// Adds to what the buffer already holds, so notes overlap and ring on to its end. A note that
// starts past the end adds nothing.
void strike(Wave& w, const Timbre& t, double at, double freq, double level) {
    const size_t start = size_t(at * kRate);
    for (size_t i = start; i < w.size(); ++i) {
        const double x = double(i - start) / kRate;
        // The linear rise starts at zero, which avoids a click. With an attack of 0.002 s, full
        // level comes at sample 96.
        const double env = std::min(1.0, x / t.attack);
        double v = 0;
        // Partials at about 21.8 kHz and above are left out, as those past half the sample rate
        // would fold back as false lower tones.
        for (const Partial& p : t.partials)
            if (freq * p.ratio < kRate / 2.2) v += p.level * std::exp(-p.decay * x) * std::sin(2 * kPi * freq * p.ratio * x);
        w[i] += level * env * v;
    }
}

// A light room: a few feedback echoes, low-passed.
void room(Wave& w, double mix) {
    // Delays in samples, about 23 to 64 ms. A clip shorter than a delay gets no echo from it: 0.06
    // s is 2880 samples, so the tap at 3067 does nothing there.
    const size_t taps[] = {1103, 1627, 2281, 3067};
    Wave out = w;
    for (size_t t = 0; t < 4; ++t) {
        double lp = 0;
        for (size_t i = taps[t]; i < w.size(); ++i) {
            // Reads from out, not w, so echoes are echoed again and each tap also works on the
            // taps before it. The feedback is mix * 0.5, so a mix of 0.45 returns at most 0.225
            // and the echoes die away.
            lp += 0.35 * (out[i - taps[t]] - lp);
            out[i] += mix * 0.5 * lp;
        }
    }
    w = out;
}

void fade_tail(Wave& w, double seconds) {
    const size_t n = std::min(w.size(), size_t(seconds * kRate));
    // Runs backwards from the last sample, which becomes exactly zero, so the clip ends without a
    // step.
    for (size_t i = 0; i < n; ++i) w[w.size() - 1 - i] *= double(i) / double(n);
}

// Note 69 is 440 Hz and 12 steps double it, so 81 gives 880 Hz.
double midi(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct Pack {
    std::string name;
    const Timbre* timbre;
    double base;        // midi note of the pack's tonic
    double room_mix;
    // Stretches the clip and its note times alike, keeping the rhythm: at 1.35 a note at 0.11 s
    // moves to 0.1485 s.
    double length_scale;
};

// One interface or voice-event sound: notes as (time, semitones over the tonic, level).
struct Note {
    double at, step, level;
};

Wave melody(const Pack& p, double seconds, const std::vector<Note>& notes) {
    Wave w = silence(seconds * p.length_scale);
    for (const Note& n : notes) strike(w, *p.timbre, n.at * p.length_scale, midi(p.base + n.step), n.level);
    // The echoes reach up to the last sample, so the fade has to come after the room or it would
    // not silence them.
    room(w, p.room_mix);
    fade_tail(w, 0.03);
    return w;
}

// A key: a filtered noise burst over a low thump; `ding` adds a carriage bell.
struct KeyLook {
    // The lowpass field is a filter coefficient per sample, not a frequency; smaller is duller.
    // The ding_hz field is read only when key_sound is asked for a ding.
    double thump_hz, thump_decay, noise_level, noise_decay, lowpass, ding_hz;
};

// Pitch shifts only the thump, not the noise or the bell. Each sample takes one value from rng.
Wave key_sound(const KeyLook& k, double seconds, double pitch, Rng& rng, bool ding) {
    Wave w = silence(seconds);
    double lp = 0, lp2 = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const double x = double(i) / kRate;
        lp += k.lowpass * (rng.next() - lp);
        lp2 += k.lowpass * (lp - lp2);
        w[i] = k.noise_level * std::exp(-k.noise_decay * x) * lp2 * 4.0 +
               std::exp(-k.thump_decay * x) * std::sin(2 * kPi * k.thump_hz * pitch * x) * std::min(1.0, x / 0.0008);
    }
    if (ding) strike(w, kBells, 0.02, k.ding_hz, 0.6);
    fade_tail(w, 0.01);
    return w;
}

std::vector<int16_t> to_pcm(const Wave& w) {
    // The tiny floor keeps an all-zero buffer from dividing by zero.
    double peak = 1e-9;
    for (double v : w) peak = std::max(peak, std::abs(v));
    // Each clip peaks at 70 % of full scale, about 22937. Note levels therefore count only against
    // each other within a clip: a lone note at 0.5 ends up as loud as one at 0.8.
    const double scale = 0.7 * 32767.0 / peak;
    std::vector<int16_t> out(w.size());
    // std::clamp needs one type throughout, and lround returns long, hence the long literals.
    for (size_t i = 0; i < w.size(); ++i) out[i] = int16_t(std::clamp(std::lround(w[i] * scale), -32768l, 32767l));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tamvex_sfx_gen <out.bin> <out.cpp>\n");
        return 2;
    }
    const std::vector<Pack> packs = {
        {"bells", &kBells, 79, 0.45, 1.35},
        {"glass", &kGlass, 76, 0.35, 1.0},
        {"wood", &kWood, 67, 0.15, 0.9},
    };
    // Interface sounds: length in seconds and notes.
    const std::map<std::string, std::pair<double, std::vector<Note>>> ui = {
        {"msg", {0.9, {{0, 0, 1}, {0.11, 7, 0.8}}}},
        {"ui_click", {0.06, {{0, 12, 0.5}}}},
        {"ui_close", {0.24, {{0, 7, 0.7}, {0.07, 0, 0.6}}}},
        {"ui_off", {0.16, {{0, 5, 0.7}, {0.05, 0, 0.5}}}},
        {"ui_on", {0.16, {{0, 0, 0.6}, {0.05, 7, 0.7}}}},
        {"ui_open", {0.26, {{0, 0, 0.6}, {0.07, 7, 0.7}}}},
        {"ui_pop", {0.12, {{0, 9, 0.8}}}},
        {"ui_tab", {0.09, {{0, 4, 0.6}}}},
    };
    const std::map<std::string, std::pair<double, std::vector<Note>>> events = {
        {"join", {0.9, {{0, 0, 0.8}, {0.1, 4, 0.8}, {0.2, 7, 0.9}}}},
        {"leave", {0.9, {{0, 7, 0.9}, {0.1, 4, 0.8}, {0.2, 0, 0.8}}}},
        {"live", {1.4, {{0, 0, 0.8}, {0.12, 7, 0.8}, {0.24, 12, 0.9}, {0.36, 16, 0.7}}}},
        {"mute", {0.7, {{0, 2, 0.8}, {0.09, -3, 0.7}}}},
        {"unmute", {0.7, {{0, -3, 0.7}, {0.09, 2, 0.8}}}},
        {"deafen", {0.8, {{0, 0, 0.8}, {0.08, -5, 0.7}, {0.16, -10, 0.6}}}},
        {"undeafen", {0.8, {{0, -10, 0.6}, {0.08, -5, 0.7}, {0.16, 0, 0.8}}}},
    };
    const std::map<std::string, KeyLook> key_packs = {
        {"mech", {160, 60, 0.8, 90, 0.25, 0}},
        {"soft", {210, 90, 0.35, 140, 0.08, 0}},
        {"type", {900, 120, 1.0, 70, 0.6, 2093}},
        {"wood", {520, 70, 0.5, 110, 0.18, 0}},
    };

    std::map<std::string, std::vector<int16_t>> table;  // ordered by name, as the lookups expect
    for (const Pack& p : packs)
        for (const auto& [name, spec] : ui) table[p.name + "/" + name] = to_pcm(melody(p, spec.first, spec.second));
    Rng rng{0x5eed5eed1234ull};
    // The map yields its keys sorted, not as written above, and that order decides which stretch
    // of the noise each key sound gets.
    for (const auto& [kp, look] : key_packs) {
        const double pitches[] = {1.0, 1.06, 0.95, 1.11};
        for (int v = 0; v < 4; ++v)
            table["keys/" + kp + "/k" + std::to_string(v + 1)] = to_pcm(key_sound(look, 0.07, pitches[v], rng, false));
        table["keys/" + kp + "/space"] = to_pcm(key_sound(look, 0.11, 0.8, rng, false));
        table["keys/" + kp + "/back"] = to_pcm(key_sound(look, 0.09, 0.9, rng, false));
        // Only "type" rings the bell, and its clip lasts 0.7 s so that the bell can die away.
        table["keys/" + kp + "/enter"] = to_pcm(key_sound(look, kp == "type" ? 0.7 : 0.13, 0.75, rng, kp == "type"));
    }
    // Unlike the sorted table, this keeps the order of insertion: pack by pack, and within a pack
    // in the order of the list below.
    std::vector<std::pair<std::string, std::vector<int16_t>>> event_clips;
    for (const Pack& p : packs)
        for (const char* e : {"join", "leave", "live", "mute", "unmute", "deafen", "undeafen"}) {
            const auto& spec = events.at(e);
            event_clips.emplace_back(p.name + "/" + e, to_pcm(melody(p, spec.first, spec.second)));
        }

    std::ofstream bin(argv[1], std::ios::binary);
    std::string cpp =
        "// Generated by tamvex_sfx_gen: where each clip lies in the embedded blob.\n"
        "#include \"sfx/clip_blob.h\"\n\nnamespace tamvex {\n\n";
    uint64_t offset = 0, checksum = 1469598103934665603ull;
    // Returns the byte offset where the clip starts; each sample takes two bytes.
    auto put = [&](const std::vector<int16_t>& pcm) {
        for (int16_t s : pcm) {
            // Splitting by hand puts the low byte first on any host: -2 becomes FE FF.
            const unsigned char b[2] = {static_cast<unsigned char>(uint16_t(s) & 0xff), static_cast<unsigned char>(uint16_t(s) >> 8)};
            bin.write(reinterpret_cast<const char*>(b), 2);
            checksum = (checksum ^ uint16_t(s)) * 1099511628211ull;
        }
        const uint64_t at = offset;
        offset += pcm.size() * 2;
        return at;
    };
    std::string rows = "const ClipEntry kClipTable[] = {\n";
    for (const auto& [name, pcm] : table) {
        const uint64_t at = put(pcm);
        rows += "    {\"" + name + "\", " + std::to_string(at) + "u, " + std::to_string(pcm.size() * 2) + "u},\n";
    }
    // At this point offset is both the end of the named clips and the start of the event clips.
    rows += "};\nconst uint64_t kClipTableEnd = " + std::to_string(offset) + "u;\n\nconst ClipEntry kEventClips[] = {\n";
    for (const auto& [name, pcm] : event_clips) {
        const uint64_t at = put(pcm);
        rows += "    {\"" + name + "\", " + std::to_string(at) + "u, " + std::to_string(pcm.size() * 2) + "u},\n";
    }
    rows += "};\nconst uint64_t kBlobSize = " + std::to_string(offset) + "u;\n";
    std::string path = argv[1];
    // The assembler pulls the samples in by path, so without the digest a change in their values
    // alone would leave this source's text the same.
    cpp += "// Contents digest " + std::to_string(checksum) + ": a new blob rebuilds this file.\n";
    // The closing .previous returns to the section in use before, so that the compiler's own
    // output is not left in .rodata. The path is embedded as given, so a relative one depends on
    // where the assembler runs.
    cpp += "asm(\".section .rodata\\n.balign 16\\n.global tamvex_sfx_blob\\n.hidden tamvex_sfx_blob\\n"
           "tamvex_sfx_blob:\\n.incbin \\\"" + path + "\\\"\\n.previous\\n\");\n\n";
    cpp += rows;
    cpp += "\n}  // namespace tamvex\n";
    std::ofstream(argv[2]) << cpp;
    return bin.good() ? 0 : 1;
}
