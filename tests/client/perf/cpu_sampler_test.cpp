/*
 * Tests the sampling of the client's processor share and private memory in two ways: live, against
 * the process's own accounting, and on a small made-up /proc tree whose numbers allow exact
 * results. CpuSamplerState carries the previous totals from one call to the next, so a percentage
 * needs two calls with the same state and the first one reports 0. The free-memory reader is
 * checked separately at the end.
 */
#include "perf/cpu_sampler.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

// User plus system time of all threads of this process, in seconds; children are not included.
double process_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(CpuSampler, BusyThreadShowsItsShareOfAllProcessors) {
    CpuSamplerState state;
    CpuSample first = sample_cpu_load(state);
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(first.cpu_percent, 0.0f) << "a fresh state has nothing to compare with";
    EXPECT_GT(first.private_ws_mb, 0.0);

    std::atomic<bool> stop{false};
    std::thread busy([&] {
        // volatile keeps the compiler from dropping the counting, so the thread really uses a
        // processor.
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
    // The two clocks are read right beside the sampler's calls, so both measures cover nearly the
    // same stretch. The sample taken next only renews the baseline, and its result is dropped.
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    sample_cpu_load(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    CpuSample s = sample_cpu_load(state);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu1 = process_cpu_seconds();
    // The thread is joined before the ASSERT below: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    stop = true;
    busy.join();

    // The independent measure: this process's processor time over all processors' time.
    const double ncpu = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
    // One thread busy for the whole 1.5 s on 4 processors gives 1.5 * 100 / (1.5 * 4) = 25 %. The
    // tolerance is 3 percentage points.
    const double expected = (cpu1 - cpu0) * 100.0 / (wall * ncpu);
    ASSERT_TRUE(s.valid);
    EXPECT_NEAR(s.cpu_percent, expected, 3.0) << "ncpu " << ncpu;
    EXPECT_GT(s.cpu_percent, 0.0f);  // the share itself depends on how loaded the machine is
}

// A small /proc: the client 10 with a child 11 and a grandchild 12, and an unrelated 20.
class ProcFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/tamvex-proc-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        write_stat(100, 0, 800);
        add(10, 1, 50, 50, 3000, 1000);
        add(11, 10, 0, 0, 2000, 0);
        add(12, 11, 0, 0, 100000, 0);
        add(20, 1, 0, 0, 100000, 0);
    }
    void TearDown() override { fs::remove_all(root_); }
    void write_stat(std::uint64_t user, std::uint64_t sys, std::uint64_t idle) {
        // The columns are user, nice, system and idle, so the starting total is 100 + 0 + 0 + 800
        // = 900 ticks. The cpu0 line is there to be left out of the totals.
        std::ofstream(root_ / "stat")
            << "cpu  " << user << " 0 " << sys << " " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    }
    void add(int pid, int ppid, std::uint64_t utime, std::uint64_t stime, std::uint64_t resident,
             std::uint64_t shared) {
        fs::create_directories(root_ / std::to_string(pid));
        // The process name holds spaces and brackets, so a reader has to look for the last ")"
        // before it counts fields; utime and stime are fields 14 and 15.
        std::ofstream(root_ / std::to_string(pid) / "stat")
            << pid << " (a (b) c) S " << ppid << " 1 1 0 -1 0 0 0 0 0 " << utime << " " << stime
            << " 0 0 20 0 1 0 100 0 0\n";
        // statm counts pages: total size, resident, shared.
        std::ofstream(root_ / std::to_string(pid) / "statm")
            << "99999 " << resident << " " << shared << " 1 0 1 0\n";
    }
    ProcSource source() const { return ProcSource{root_.string(), 10}; }
    fs::path root_;
};

TEST_F(ProcFixture, CountsTheClientAndItsChildrenButNoGrandchild) {
    CpuSamplerState state;
    CpuSample s = sample_cpu_load(state, source());
    ASSERT_TRUE(s.valid);
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    // Private memory is resident minus shared: 3000 - 1000 for the client plus 2000 - 0 for child
    // 11. With 4096-byte pages that makes 15.625 MB.
    EXPECT_DOUBLE_EQ(s.private_ws_mb, (2000 + 2000) * page / 1048576.0);
    EXPECT_EQ(s.cpu_percent, 0.0f);

    // 900 more ticks in all, 90 of them the client's: 10 %.
    write_stat(100 + 300, 100, 800 + 500);
    add(10, 1, 50 + 60, 50 + 30, 3000, 1000);
    s = sample_cpu_load(state, source());
    EXPECT_FLOAT_EQ(s.cpu_percent, 10.0f);

    // The totals did not move: 0, not a division by zero.
    s = sample_cpu_load(state, source());
    EXPECT_EQ(s.cpu_percent, 0.0f);
}

TEST_F(ProcFixture, KernelChildListIsUsedWhenThere) {
    // Thread 10 lists 11 as its child, thread 13 lists 20 (a child started from another thread).
    fs::create_directories(root_ / "10" / "task" / "10");
    // By its stat file process 20 belongs to parent 1, so it can be counted only through this
    // list; grandchild 12 stays out here too.
    fs::create_directories(root_ / "10" / "task" / "13");
    std::ofstream(root_ / "10" / "task" / "10" / "children") << "11 ";
    std::ofstream(root_ / "10" / "task" / "13" / "children") << "20 ";
    CpuSamplerState state;
    CpuSample s = sample_cpu_load(state, source());
    ASSERT_TRUE(s.valid);
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    EXPECT_DOUBLE_EQ(s.private_ws_mb, (2000 + 2000 + 100000) * page / 1048576.0);
}

TEST_F(ProcFixture, MissingClientOrStatMakesTheSampleInvalid) {
    CpuSamplerState state;
    // No directory was made for process 99, while the stat file is still there; the next check
    // turns this round.
    EXPECT_FALSE(sample_cpu_load(state, ProcSource{root_.string(), 99}).valid);
    fs::remove(root_ / "stat");
    EXPECT_FALSE(sample_cpu_load(state, source()).valid);
}

TEST(AvailableRam, ReadsMemAvailable) {
    auto mb = available_ram_mb();
    ASSERT_TRUE(mb);
    EXPECT_GT(*mb, 0u);
    EXPECT_FALSE(available_ram_mb("/nonexistent"));
}

}  // namespace
}  // namespace tamvex
