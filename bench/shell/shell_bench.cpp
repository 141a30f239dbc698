// Costs of the process shell's hot paths: an incident line, a journal record, one CPU sample over
// /proc, a tray badge, and a key name.
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "perf/cpu_sampler.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "tray/tray.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and its path kept in a static, so the incident and journal
// benchmarks and the cleanup in main all get the same one.
fs::path temp_dir() {
    static fs::path dir = [] {
        char tmpl[] = "/tmp/tamvex-shell-bench-XXXXXX";
        // mkdtemp writes the final name over the X's, so tmpl has to be a writable array; fs::path
        // copies the name before the array goes.
        return fs::path(::mkdtemp(tmpl));
    }();
    return dir;
}

void BM_AppendIncident(benchmark::State& state) {
    // Called before the loop, so its cost stays out of the time per line.
    tamvex::rotate_incident_log(temp_dir());
    for (auto _ : state)
        tamvex::append_incident("ws_closed",
                                {{"reason", "сброс соединения"}, {"url", "wss://h/ws?t=secret&v=1"}});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendIncident);

void BM_JournalSampleRecord(benchmark::State& state) {
    tamvex::JournalWriter w{temp_dir() / "native-diagnostics"};
    const std::string line =
        R"({"time_ms":1797316301546,"event":"sample","cpu_percent":3.5,"private_ws_mb":180.2,"available_ram_mb":9000,)"
        R"("voice_connected":true,"ws_rtt_ms":42,"watch_interval_ms":5000,"watch_received":300,"watch_decoded":300,)"
        R"("watch_presented":299,"watch_replaced":1,"watch_gaps":0,"watch_overflow":0})";
    for (auto _ : state) benchmark::DoNotOptimize(tamvex::append_journal_record(w, line, false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalSampleRecord);

void BM_SampleCpuLoad(benchmark::State& state) {
    // One state serves all iterations, so each call after the first starts from what the one
    // before left in it.
    tamvex::CpuSamplerState s;
    for (auto _ : state) benchmark::DoNotOptimize(tamvex::sample_cpu_load(s));
}
BENCHMARK(BM_SampleCpuLoad)->Unit(benchmark::kMicrosecond);

void BM_TrayBadge(benchmark::State& state) {
    QImage icon(24, 24, QImage::Format_ARGB32);
    // QImage leaves new pixels uninitialised; the fill gives every run the same input.
    icon.fill(QColor(20, 40, 200));
    for (auto _ : state) benchmark::DoNotOptimize(tamvex::make_badge_image(icon, QColor(35, 165, 90)));
}
BENCHMARK(BM_TrayBadge)->Unit(benchmark::kMicrosecond);

void BM_KeyNameToVk(benchmark::State& state) {
    const tamvex::Keystroke ks{"pagedown", true, false, true, false};
    for (auto _ : state) benchmark::DoNotOptimize(tamvex::key_name_to_vk(ks));
}
BENCHMARK(BM_KeyNameToVk);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Also creates the folder first if a filter skipped both benchmarks that use it. With ec
    // passed, a failed removal does not throw, and the exit code stays 0.
    fs::remove_all(temp_dir(), ec);
    return 0;
}
