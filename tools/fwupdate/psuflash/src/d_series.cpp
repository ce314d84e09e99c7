// D-series programming: upload mode on (D6 01), the image in D7 blocks of
// 32 bytes, the upload status (D8), upload mode off (D6 00).
#include "flash_routines.hpp"
#include "flash_steps.hpp"
#include "pause.hpp"
#include "psu_i2c.hpp"
#include "psu_manager.hpp"
#include "state.hpp"
#include "tarnel/log_text.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace psuflash
{

namespace
{

using namespace std::chrono_literals;

constexpr std::uint8_t kUploadMode = 0xD6;
constexpr std::uint8_t kData = 0xD7;
constexpr std::uint8_t kUploadStatus = 0xD8;

// Upload mode on and confirmed: 0, or the result to return.
int enterUploadMode(int fd)
{
    // D6 01 asks for upload mode. After a one-second pause, a D6 read checks that the PSU took it.
    std::vector<std::uint8_t> on{kUploadMode, 0x01};
    int r = psu_send(fd, on);
    if (r < 0)
    {
        std::printf("Send psu write firmware upload mode(D6 01h) failed\n");
        std::printf("send d601 cmd faile ret is %d.\r\n", r);
        std::printf("\r\n  Set psu to bootloader mode failed ret is %d!\r\n",
                    r);
        // The send's negative result is returned as it is; a failed read returns its own nonzero
        // result.
        return r;
    }
    psu_pause(1s);
    std::printf("\r\n PsuGetPsuStat start !\r\n");
    std::uint8_t answer[2] = {};
    r = psu_read_msg(fd, kUploadMode, answer, sizeof(answer));
    if (r != 0)
    {
        std::printf("Send psu D6 cmd failed\n");
        std::printf("Get psu mode failed\n");
        std::printf("\r\n  Set psu to bootloader mode failed ret is %d!\r\n",
                    r);
        return r;
    }
    // The first answer byte must read back 1, the value just written. A read that succeeds with
    // anything else gives -1.
    if (answer[0] != 1)
    {
        std::printf("psu is not bootloader mode.\r\n");
        std::printf("\r\n  Set psu to bootloader mode failed ret is %d!\r\n",
                    -1);
        return -1;
    }
    std::printf("PSU runStat 0x%x, bootloader mode.\r\n", answer[0]);
    return 0;
}

} // namespace

int flash_write_d_series_psu(const char* device, int index, const char* image)
{
    std::vector<std::uint8_t> data;
    // true: the hex parser skips the image's first line for this series, while the F-series passes
    // false.
    if (start_flash("flash_write_d_series_psu", index, image, true, data) != 0)
    {
        return -1;
    }
    I2cDevice i2c(device);
    if (!i2c.opened())
    {
        tarnel_print_text(stdout, "\r\n  Open i2c %s failed!\r\n", device);
        return -1;
    }
    if (const int r = enterUploadMode(i2c.fd()); r != 0)
    {
        return r;
    }
    // Each message is D7, 0x20 and 32 image bytes, 34 in all. The messages go 200 ms apart, and
    // the first block gets an extra 15 s.
    if (const int r =
            send_flash_steps(i2c.fd(), data, {kData, 0x20}, "D7", 200ms);
        r != 0)
    {
        return r;
    }
    std::printf("\r\n Write flash end.\n");
    psu_pause(4s);

    std::uint8_t answer[2] = {};
    int result = psu_read_msg(i2c.fd(), kUploadStatus, answer, sizeof(answer));
    // A failed D8 read returns at once, before D6 00 is sent.
    if (result != 0)
    {
        std::printf("Send psu D8 cmd failed\n");
        std::printf("psu upload status is illegal.\n");
        return result;
    }
    std::printf("recvMsg[0]=0x%x, recvMsg[1]=0x%x\n", answer[0], answer[1]);
    // Only bit 0 of the first status byte counts: 0x01 or 0x41 pass, while 0x40 or 0x00 fail.
    if (answer[0] & 0x01)
    {
        std::printf("full image received successfully, runstat is 0x%x\n",
                    answer[0]);
    }
    else
    {
        // The PSU keeps its old firmware: leave upload mode, but the
        // update failed.
        std::printf("full image received failed, runstat is 0x%x\n", answer[0]);
        result = -1;
    }

    // D6 00 goes out whatever the status said. If it fails, its result replaces `result`, so even
    // an image the PSU took then returns psu_send's negative value.
    std::vector<std::uint8_t> off{kUploadMode, 0x00};
    if (const int r = psu_send(i2c.fd(), off); r < 0)
    {
        std::printf("Send psu write firmware upload mode(D6 00h) failed\n");
        std::printf("psu write (D6 00h) cmd failed\n");
        std::printf("Set psu to main mode & reboot failed\n");
        result = r;
    }
    return result;
}

} // namespace psuflash
