// F-series programming: into the bootloader (side command, product id,
// cmdBootISP) unless it already runs, cmdResetSeq, the image in F2 blocks
// of 32 bytes, then back to the main program (cmdBootPM).
#include "flash_routines.hpp"
#include "flash_steps.hpp"
#include "pause.hpp"
#include "psu_i2c.hpp"
#include "psu_manager.hpp"
#include "state.hpp"
#include "tarnel/log_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace psuflash
{

namespace
{

using namespace std::chrono_literals;

constexpr std::uint8_t kSide = 0xF0;
constexpr std::uint8_t kMode = 0xF1;
constexpr std::uint8_t kData = 0xF2;
constexpr std::uint8_t kProductId = 0xF3;
constexpr std::uint8_t kModel = 0x9A;
// The three characters the PSUs' bootloader expects after F0.
constexpr char kSideCode[] = "BLD";

constexpr std::uint8_t kResetSeq = 0x01;
constexpr std::uint8_t kBootIsp = 0x02;
constexpr std::uint8_t kBootPm = 0x03;

constexpr std::uint8_t kStatBootloader = 0x40;
constexpr std::uint8_t kStatImageTaken = 0x01;
constexpr std::size_t kBlock = 32;

// Shows the length and the part that whole blocks cover. For 1000 bytes it prints
// 1000(992),count=31; the last 8 bytes form no block.
void printWriteStart(std::size_t length)
{
    std::printf("\r\n ==========Write flash start length %zu(%zu),count=%zu\n",
                length, length / kBlock * kBlock, length / kBlock);
}

// Prints both failure lines and passes `result` through unchanged.
int bootloaderFailed(int result)
{
    std::printf("Set psu bootloader mode failed");
    std::printf("\r\n  Set psu to bootloader mode failed  !\r\n");
    return result;
}

// The side command, the product id and cmdBootISP; 0 once the PSU reports
// its bootloader, else the result to return.
int switchToBootloader(int fd, std::size_t length)
{
    State& s = state();
    // Four bytes: F0 followed by the three characters, without the string's terminating zero.
    std::vector<std::uint8_t> side(4);
    side[0] = kSide;
    std::copy_n(kSideCode, 3, side.begin() + 1);
    // A failed send is only reported. The sequence goes on, and the status read at its end decides
    // the outcome.
    if (psu_send(fd, side) < 0)
    {
        std::printf("Send psu write side failed\n");
    }
    psu_pause(3s);

    std::uint8_t answer[17] = {};
    // The 9A read gives 17 bytes. Bytes 1 to 16 become the module name and byte 0 is dropped; on a
    // failed read, the name keeps whatever state() already held.
    if (psu_read_msg(fd, kModel, answer, sizeof(answer)) == 0)
    {
        std::memcpy(s.moduleName, answer + 1, 16);
    }
    else
    {
        std::printf("Send psu 9A cmd failed\n");
    }
    const char* module = reinterpret_cast<const char*>(s.moduleName);
    tarnel_print_text(stdout, "module_name = %s, vendor_name = %s\n", module,
                      s.vendorName);
    // An empty vendor name (an image whose first record ends before byte
    // 21) matches every PSU.
    if (std::strstr(module, s.vendorName) == nullptr)
    {
        std::printf("module_name and vendor_name matched fail.\n");
        return bootloaderFailed(-1);
    }
    std::printf("module_name and vendor_name matched success.\n");

    // F3 and the 16 name bytes, 17 in all, are sent as they are. The PEC over them is appended
    // only to the printed copy `shown`.
    std::vector<std::uint8_t> product(17);
    product[0] = kProductId;
    std::copy_n(s.moduleName, 16, product.begin() + 1);
    std::vector<std::uint8_t> shown = product;
    shown.push_back(psu_pec(s.slave, product.data(), product.size()));
    std::printf("psu send F3 product id, size:[%zu], sendMsg: \n",
                shown.size());
    printBytes(shown);
    if (psu_send(fd, product) < 0)
    {
        std::printf("Send F3 write Product key failed\n");
    }
    psu_pause(3s);

    // F1 02 (cmdBootISP). As with the sends before it, a failure only prints, and the 4 s pause
    // and the status read still follow.
    std::vector<std::uint8_t> bootIsp{kMode, kBootIsp};
    shown = bootIsp;
    shown.push_back(psu_pec(s.slave, bootIsp.data(), bootIsp.size()));
    std::printf("psu send F1 02 id, size:%zu, sendMsg: \n", shown.size());
    printBytes(shown);
    if (psu_send(fd, bootIsp) < 0)
    {
        std::printf("Send psu write cmdBootISP(F1 02h) failed\n");
    }
    psu_pause(4s);

    std::uint8_t runStat = 0;
    const int r = PsuGetPsuStat(fd, &runStat);
    // A failed status read returns its result, and a status without bit 0x40 gives -1. For
    // example, runStat 0x41 passes and 0x01 fails.
    if (r != 0 || !(runStat & kStatBootloader))
    {
        std::printf("Get psu mode failed \n");
        return bootloaderFailed(r != 0 ? r : -1);
    }
    std::printf("Set psu bootloader mode success. \n");
    printWriteStart(length);
    return 0;
}

int CheckAndSetPsuBootMode(int fd, std::size_t length)
{
    std::printf("\r\n CheckAndSetPsuBootMode start !\r\n");
    std::uint8_t runStat = 0;
    const int r = PsuGetPsuStat(fd, &runStat);
    if (r != 0)
    {
        std::printf("Get psu mode failed\n");
        std::printf("\r\n  Set psu to bootloader mode failed  !\r\n");
        return r;
    }
    // Already in the bootloader: the side command, product id and F1 02 are skipped, and
    // flash_write goes on to cmdResetSeq.
    if (runStat & kStatBootloader)
    {
        std::printf("PSU runStat 0x%x, bootloader mode.\r\n", runStat);
        printWriteStart(length);
        return 0;
    }
    std::printf("PSU runStat 0x%x, main mode.\r\n", runStat);
    return switchToBootloader(fd, length);
}

// Back to the main program when the final status asks for it (40h, 41h or
// 01h). `sent`: data blocks went to the PSU; 0 unless none was sent.
int SetPsuMainModeAndReboot(int fd, bool sent)
{
    std::printf("\r\n Write flash end.\n");
    psu_pause(200ms);
    std::printf("\r\n SetPsuMainModeAndReboot start !\r\n");
    // Together with the pause above, the status is read 2.2 s after this function starts, on top
    // of the 100 ms that followed the last block.
    psu_pause(2s);
    std::uint8_t runStat = 0;
    if (const int r = PsuGetPsuStat(fd, &runStat); r != 0)
    {
        std::printf("Get psu mode failed\n");
        std::printf("Set psu to main mode & reboot failed\n");
        return r;
    }
    int result = 0;
    // Sending nothing is a failure whatever the status says, but the status still decides below
    // whether F1 03 goes out.
    if (!sent)
    {
        std::printf("no image block sent to the psu, update failed\n");
        result = -1;
    }
    else if ((runStat & kStatBootloader) && !(runStat & kStatImageTaken))
    {
        // One of the bootloader's normal endings: back to the main program,
        // which keeps the firmware the PSU holds.
        std::printf("psu did not take the image, runStat 0x%x\n", runStat);
    }
    // F1 03 follows only when bit 0x40 or bit 0x01 is set. Statuses 0x41, 0x40 and 0x01 go on to
    // F1 03, while 0x00 or 0x80 return here with `result`.
    if (!(runStat & (kStatBootloader | kStatImageTaken)))
    {
        std::printf("update completed, F1 not get 0x41, return 0x%x\n",
                    runStat);
        return result;
    }
    std::printf("PSU mode runStat=%x, delay 360ms.\n", runStat);
    psu_pause(360ms);
    std::vector<std::uint8_t> bootPm{kMode, kBootPm};
    std::vector<std::uint8_t> shown = bootPm;
    shown.push_back(psu_pec(state().slave, bootPm.data(), bootPm.size()));
    std::printf("***psu send F1 03 id, size:%zu, sendMsg: ", shown.size());
    printBytes(shown);
    // A failed F1 03 is only printed, and the result stays what `sent` gave.
    if (psu_send(fd, bootPm) < 0)
    {
        std::printf("Send psu write cmdBootPM(F1 03h) failed\n");
    }
    return result;
}

} // namespace

int flash_write(const char* device, int index, const char* image)
{
    std::vector<std::uint8_t> data;
    // false: the image's first line is kept here, unlike in the D-series.
    if (start_flash("flash_write", index, image, false, data) != 0)
    {
        return -1;
    }
    std::printf("[flash_write] ParsePsuHexFile end. length=%zu.\n",
                data.size());
    I2cDevice i2c(device);
    if (!i2c.opened())
    {
        tarnel_print_text(stdout, "\r\n  Open i2c %s failed!\r\n", device);
        return -1;
    }
    const int fd = i2c.fd();
    // A nonzero result means nothing was sent: either a status read failed or the PSU did not
    // report its bootloader.
    if (const int r = CheckAndSetPsuBootMode(fd, data.size()); r != 0)
    {
        return r;
    }

    // F1 01 (cmdResetSeq) goes to the bootloader before any data. Its failure only prints, and the
    // status read after 4 s decides.
    std::vector<std::uint8_t> resetSeq{kMode, kResetSeq};
    if (psu_send(fd, resetSeq) < 0)
    {
        std::printf("Send psu write cmdResetSeq(F1 01h) failed\n");
    }
    psu_pause(4s);

    std::uint8_t runStat = 0;
    if (const int r = PsuGetPsuStat(fd, &runStat); r != 0)
    {
        std::printf("Get psu mode failed\n");
        std::printf("Send psu write cmd failed\n");
        return r;
    }
    std::printf("runStat = %d\n", runStat);
    // Data goes out only if the PSU still reports 0x40 after the reset sequence. start_flash
    // already refused images shorter than one block.
    const bool send = (runStat & kStatBootloader) && data.size() >= kBlock;
    if (send)
    {
        std::printf("PSU bootloader mode runStat=%x.\n", runStat);
        // Each message is F2 and 32 image bytes, 33 in all, sent 100 ms apart.
        if (const int r = send_flash_steps(fd, data, {kData}, "F2", 100ms);
            r != 0)
        {
            return r;
        }
    }
    // Runs even when nothing was sent, so F1 03 can still reach a PSU whose status asks for it.
    // When `send` is false, the result is -1.
    return SetPsuMainModeAndReboot(fd, send);
}

} // namespace psuflash
