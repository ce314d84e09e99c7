/*
 * Reads a PSU's firmware version over I2C into a 32-byte text; the model decides which command is
 * sent and how the 8-byte answer becomes text.
 */
#include "flash_routines.hpp"
#include "psu_i2c.hpp"
#include "psu_manager.hpp"
#include "state.hpp"
#include "tarnel/log_text.h"

#include <cstdio>
#include <cstring>

namespace psuflash
{

namespace
{

constexpr std::uint8_t kDSeriesVersion = 0x9B;
constexpr std::uint8_t kFSeriesVersion = 0xD5;
constexpr int kAnswerBytes = 8;

} // namespace

int get_version(const char* device, int index, char* version)
{
    // The slave must be selected before the read so that psu_read_msg addresses this PSU.
    select_psu_slave(index);
    std::printf("\r\n   get-psu-version psuNum:0x%x(0-3), i2c addr:0x%x. \r\n",
                index, state().slave);
    I2cDevice i2c(device);
    if (!i2c.opened())
    {
        tarnel_print_text(stdout, "\r\n  Open i2c %s failed!\r\n", device);
        return -1;
    }
    // The model is asked on every call because psuFlag picks command 0x9B or 0xD5 below.
    if (check_psu_model(index) < 0)
    {
        std::printf("get psu model failed\r\n");
        return -1;
    }
    const bool dSeries = state().psuFlag == 1;
    std::uint8_t answer[kAnswerBytes] = {};
    const int r =
        psu_read_msg(i2c.fd(), dSeries ? kDSeriesVersion : kFSeriesVersion,
                     answer, kAnswerBytes);
    if (r != 0)
    {
        std::printf("Send psu version cmd failed\n");
        std::printf("Get psu version failed\n");
        return r;
    }
    for (int i = 0; i < kAnswerBytes; ++i)
    {
        std::printf("recvMsg[%d]=0x%x, %d.\n", i, answer[i], answer[i]);
    }
    char text[32] = {};
    if (dSeries)
    {
        // Uses bytes 5, 3 and 4 in that order: 01, 02 and 10 give 01.02.10.
        std::snprintf(text, sizeof(text), "%02x.%02x.%02x", answer[5],
                      answer[3], answer[4]);
    }
    else
    {
        std::memcpy(text, answer, kAnswerBytes); // up to the first zero
    }
    // All 32 bytes are copied, so `version` must hold at least 32; State::version does.
    std::memcpy(version, text, sizeof(text));
    tarnel_print_text(stdout, "get_version psu[%d], psu_version %s\n", index,
                      version);
    return 0;
}

} // namespace psuflash
