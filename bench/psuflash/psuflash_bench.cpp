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
//  - the wall time of the routine against the waits the bootloader
//    protocol lists (1 s after D6 01, 15 s after the first block, 200 ms
//    or 100 ms per block, the mode switches: the table below, written from
//    the protocol, not taken from psuflash), all shortened by --scale
//    (default 0.1; 1 runs the full waits, about 11 minutes) through
//    TARNEL_PSUFLASH_PAUSE_SCALE; printed per run. Every sleep oversleeps
//    by what the machine's load makes it, so the judged ratio takes as its
//    floor those same waits slept bare right after the run: a wait the
//    code adds beyond the protocol's shows in the ratio.
// The aims are ours (the protocol description gives only the waits): the
// wire within 1.01x of the framing (the mode commands and status queries
// on top), the time within 1.05x of the protocol's waits slept bare.
#include "flash_routines.hpp"
#include "hwsim/control.hpp"
#include "hwsim/psu_image.hpp"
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

using hwsim::psuboot::Bytes;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr int kBus = 7;
constexpr std::size_t kFullImage = 64 * 1024;
constexpr double kWireAim = 1.01;
constexpr double kTimeAim = 1.05;

// The waits of the D-series bootloader protocol for `blocks` data blocks,
// in the order they occur: after D6 01, after the first D7 block, after
// every D7 block, after the last block before the D8 query.
std::vector<milliseconds> dSeriesWaits(std::size_t blocks)
{
    std::vector<milliseconds> waits{1000ms};
    for (std::size_t block = 0; block < blocks; ++block)
    {
        if (block == 0)
        {
            waits.push_back(15000ms);
        }
        waits.push_back(200ms);
    }
    waits.push_back(4000ms);
    return waits;
}

// The same for the F-series from the main program: after the side command
// F0, the product id F3, cmdBootISP and cmdResetSeq; after the first F2
// block and every F2 block; after the last block 200 ms, then 2 s before
// the F1 query; 360 ms after the final F1 answer, before cmdBootPM.
std::vector<milliseconds> fSeriesWaits(std::size_t blocks)
{
    std::vector<milliseconds> waits{3000ms, 3000ms, 4000ms, 4000ms};
    for (std::size_t block = 0; block < blocks; ++block)
    {
        if (block == 0)
        {
            waits.push_back(15000ms);
        }
        waits.push_back(100ms);
    }
    waits.insert(waits.end(), {200ms, 2000ms, 360ms});
    return waits;
}

struct Protocol
{
    const char* name;
    const char* kind;
    std::uint16_t addr;
    std::string model;
    std::size_t blockFraming; // bytes on the wire per 32-byte data block
    int (*flash)(const char*, int, const char*);
    int index;
    std::vector<milliseconds> (*waits)(std::size_t blocks);
};

struct Figures
{
    double wire = 0;    // ratio
    double time = 0;    // ratio, against the protocol's waits
    double slept = 0;   // ratio, against the same waits slept bare
    double seconds = 0; // wall time of the routine
    double waits = 0;   // the protocol's waits (scaled)
    double floor = 0;   // the same waits slept without any I/O
};

// Sleeps through `waits`, each shortened by `scale`, without I/O: what the
// protocol's waits cost on this machine now.
double sleepFloor(const std::vector<milliseconds>& waits, double scale)
{
    const auto start = std::chrono::steady_clock::now();
    for (const auto wait : waits)
    {
        const std::chrono::duration<double, std::milli> scaled = wait * scale;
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
                const std::string& image, std::size_t imageBytes, double scale)
{
    hw.clearLog();
    psuflash::state().vendorTaken = false;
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
    const auto protocolWaits = p.waits(imageBytes / 32);
    std::chrono::duration<double> waits{0};
    for (const auto wait : protocolWaits)
    {
        waits += wait * scale;
    }
    const double framing =
        static_cast<double>(imageBytes / 32 * p.blockFraming) / imageBytes;
    Figures f;
    f.wire = static_cast<double>(wireBytes(hw, p.addr)) / imageBytes / framing;
    f.seconds = spent.count();
    f.waits = waits.count();
    f.time = f.waits > 0 ? f.seconds / f.waits : 0;
    f.floor = sleepFloor(protocolWaits, scale);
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
    const double scaleFactor = std::strtod(scale.c_str(), nullptr);
    const std::size_t imageBytes = args.smoke ? 2048 : kFullImage;

    testbench::TempDir dir{"psuflash-bench"};
    hwsim::Control hw(dir.path());
    const std::vector<Protocol> protocols = {
        {"D-series", "psu_boot_d", 0x58, "GW-CRPS1600D2", 1 + 2 + 32 + 1,
         psuflash::flash_write_d_series_psu, 0, dSeriesWaits},
        {"F-series", "psu_boot_f", 0x59, "U1A-D10800-DRB", 1 + 1 + 32 + 1,
         psuflash::flash_write, 1, fSeriesWaits},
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
        dImage, hwsim::psuboot::hexFile(
                    hwsim::psuboot::firmwareImage(blocks, "CRPS1600D2",
                                                  {7, 0, 0, 1, 2, 3, 0, 0}),
                    32, "GW-CRPS1600D2 firmware package"));
    testbench::writeFile(
        fImage,
        hwsim::psuboot::hexFile(hwsim::psuboot::firmwareImage(
            blocks, "U1A-D10800", hwsim::psuboot::textVersion("2.00"))));

    std::printf("psuflash_bench: %zu-byte image, waits x%s, %d run(s)\n",
                imageBytes, scale.c_str(), args.runs);
    bench::Goals goals(args);
    for (const auto& p : protocols)
    {
        std::vector<double> wire;
        std::vector<double> time;
        for (int run = 0; run < args.runs; ++run)
        {
            const Figures f = runOnce(hw, p, p.index == 0 ? dImage : fImage,
                                      imageBytes, scaleFactor);
            std::printf("%s run %d: %.3f s for %.3f s of protocol waits "
                        "(%.4fx), %.3f s sleeping them bare (%.4fx), wire "
                        "%.4fx\n",
                        p.name, run + 1, f.seconds, f.waits, f.time, f.floor,
                        f.slept, f.wire);
            wire.push_back(f.wire);
            time.push_back(f.slept);
        }
        std::fflush(stdout);
        goals.atMost(std::string(p.name) + " wire / framing", wire, kWireAim);
        goals.atMost(std::string(p.name) + " time / protocol floor", time,
                     kTimeAim);
    }
    return goals.exitCode();
}
