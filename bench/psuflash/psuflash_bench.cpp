// psuflash_bench: programming a 64 KiB image into the simulated PSU
// bootloaders of both protocols (sim/hw kinds "psu_boot_d" and
// "psu_boot_f"), with psuflash's own routines in this process under the
// hardware simulator's preload (the program re-executes itself with it).
//
//   build/bench/psuflash/psuflash_bench [--runs N] [--scale X] [--smoke]
//
// Two ratios per protocol, each against a floor of 1.0:
//  - bytes on the wire per image byte (from the simulator's transaction
//    log: one address byte per message, every byte written, PEC included,
//    and every byte read) against the protocol's own framing of the data
//    blocks (address, command, D-series count byte, 32 data bytes, PEC);
//  - the wall time of the routine against the sum of the waits the
//    protocol requires (15 s after the first block, 200 ms or 100 ms per
//    block, the mode switches), all shortened by --scale (default 0.1;
//    1 runs the full waits, about 11 minutes) through
//    TARNEL_PSUFLASH_PAUSE_SCALE; printed per run. Every sleep oversleeps
//    by what the machine's load makes it, so the judged ratio takes as its
//    floor the same waits slept bare right after the run.
// The aims are ours (the protocol description gives only the waits): the
// wire within 1.01x of the framing (the mode commands and status queries
// on top), the time within 1.05x of the waits slept bare.
#include "flash_routines.hpp"
#include "hwsim/control.hpp"
#include "pause.hpp"
#include "psu_image.hpp"
#include "state.hpp"

#include <bench/goal.hpp>
#include <bench/hwsim_preload.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <testbench/testbench.hpp>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using psuflash_test::Bytes;

constexpr int kBus = 7;
constexpr std::size_t kFullImage = 64 * 1024;
constexpr double kWireAim = 1.01;
constexpr double kTimeAim = 1.05;

struct Protocol
{
    const char* name;
    const char* kind;
    std::uint16_t addr;
    std::string model;
    std::size_t blockFraming; // bytes on the wire per 32-byte data block
    int (*flash)(const char*, int, const char*);
    int index;
};

struct Figures
{
    double wire = 0;    // ratio
    double time = 0;    // ratio, against the waits as required
    double slept = 0;   // ratio, against the same waits slept bare
    double seconds = 0; // wall time of the routine
    double waits = 0;   // the waits as required (scaled)
    double floor = 0;   // the same waits slept without any I/O
};

// Sleeps through `waits` the way the routine does (psu_pause's scaled
// sleep), without I/O: what the waits cost on this machine now.
double sleepFloor(const std::vector<std::chrono::milliseconds>& waits)
{
    const auto start = std::chrono::steady_clock::now();
    for (const auto wait : waits)
    {
        const std::chrono::duration<double, std::milli> scaled =
            wait * psuflash::pauseScale();
        if (scaled.count() > 0)
        {
            std::this_thread::sleep_for(scaled);
        }
    }
    const std::chrono::duration<double> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count();
}

// Bytes on the wire of this process's transfers to `addr`.
std::size_t wireBytes(const hwsim::Control& hw, std::uint16_t addr)
{
    std::size_t bytes = 0;
    const int self = getpid();
    for (const auto& t : hw.transactions("rdwr"))
    {
        if (t.pid == self && t.addr == addr)
        {
            // One address byte per message (w35, w1r2, ...).
            for (char c : t.msgs)
            {
                bytes += (c == 'w' || c == 'r') ? 1 : 0;
            }
            bytes += t.written.size() + t.read.size();
        }
    }
    return bytes;
}

// While alive, standard output (the routines' progress) goes nowhere.
class QuietStdout
{
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

Figures runOnce(const hwsim::Control& hw, const Protocol& p,
                const std::string& image, std::size_t imageBytes)
{
    hw.clearLog();
    psuflash::state().vendorTaken = false;
    const auto waitsBefore = psuflash::pausesRequired();
    const std::size_t askedBefore = psuflash::pausesAsked().size();
    std::optional<QuietStdout> quiet(std::in_place);
    const auto start = std::chrono::steady_clock::now();
    const int r = p.flash(("/dev/i2c-" + std::to_string(kBus)).c_str(), p.index,
                          image.c_str());
    const std::chrono::duration<double> spent =
        std::chrono::steady_clock::now() - start;
    quiet.reset();
    if (r != 0)
    {
        std::fprintf(stderr, "%s: the routine failed (%d)\n", p.name, r);
        std::exit(1);
    }
    const std::chrono::duration<double> waits =
        (psuflash::pausesRequired() - waitsBefore) * psuflash::pauseScale();
    const double framing =
        static_cast<double>(imageBytes / 32 * p.blockFraming) / imageBytes;
    Figures f;
    f.wire = static_cast<double>(wireBytes(hw, p.addr)) / imageBytes / framing;
    f.seconds = spent.count();
    f.waits = waits.count();
    f.time = f.waits > 0 ? f.seconds / f.waits : 0;
    const auto& asked = psuflash::pausesAsked();
    f.floor = sleepFloor(std::vector<std::chrono::milliseconds>(
        asked.begin() + static_cast<long>(askedBefore), asked.end()));
    f.slept = f.floor > 0 ? f.seconds / f.floor : 0;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    bench::reexecWithHwsim(argv);
    auto args = bench::parseArgs(argc, argv, {.calls = 1, .runs = 3});
    std::string scale = args.smoke ? "0.001" : "0.1";
    for (std::size_t i = 0; i + 1 < args.rest.size(); ++i)
    {
        if (args.rest[i] == "--scale")
        {
            scale = args.rest[i + 1];
        }
    }
    ::setenv("TARNEL_PSUFLASH_PAUSE_SCALE", scale.c_str(), 1);
    const std::size_t imageBytes = args.smoke ? 2048 : kFullImage;

    testbench::TempDir dir{"psuflash-bench"};
    hwsim::Control hw(dir.path());
    const std::vector<Protocol> protocols = {
        {"D-series", "psu_boot_d", 0x58, "GW-CRPS1600D2", 1 + 2 + 32 + 1,
         psuflash::flash_write_d_series_psu, 0},
        {"F-series", "psu_boot_f", 0x59, "U1A-D10800-DRB", 1 + 1 + 32 + 1,
         psuflash::flash_write, 1},
    };
    for (const auto& p : protocols)
    {
        hw.addDevice(kBus, {{"addr", p.addr},
                            {"kind", p.kind},
                            {"preset", "greatwall-gw-crps1600d2"},
                            {"regs",
                             {{"0x99", {{"block", "Great Wall"}}},
                              {"0x9a", {{"block", p.model}}}}}});
        psuflash::state().addressTable[p.index] = p.addr;
    }
    hw.writeDescription();
    ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
    ::setenv("TARNEL_HWSIM_LOG", hw.logPath().c_str(), 1);

    const std::size_t blocks = imageBytes / 32;
    const std::string dImage = dir.path() + "/d.hex";
    const std::string fImage = dir.path() + "/f.hex";
    testbench::writeFile(
        dImage, psuflash_test::hexFile(
                    psuflash_test::firmwareImage(blocks, "CRPS1600D2",
                                                 {7, 0, 0, 1, 2, 3, 0, 0}),
                    32, "GW-CRPS1600D2 firmware package"));
    testbench::writeFile(
        fImage, psuflash_test::hexFile(psuflash_test::firmwareImage(
                    blocks, "U1A-D10800", psuflash_test::textVersion("2.00"))));

    std::printf("psuflash_bench: %zu-byte image, waits x%s, %d run(s)\n",
                imageBytes, scale.c_str(), args.runs);
    bench::Goals goals(args);
    for (const auto& p : protocols)
    {
        std::vector<double> wire;
        std::vector<double> time;
        for (int run = 0; run < args.runs; ++run)
        {
            const Figures f =
                runOnce(hw, p, p.index == 0 ? dImage : fImage, imageBytes);
            std::printf("%s run %d: %.3f s for %.3f s of waits (%.4fx), "
                        "%.3f s sleeping them bare, wire %.4fx\n",
                        p.name, run + 1, f.seconds, f.waits, f.time, f.floor,
                        f.wire);
            wire.push_back(f.wire);
            time.push_back(f.slept);
        }
        std::fflush(stdout);
        goals.atMost(std::string(p.name) + " wire / framing", wire, kWireAim);
        goals.atMost(std::string(p.name) + " time / waits slept", time,
                     kTimeAim);
    }
    return goals.exitCode();
}
