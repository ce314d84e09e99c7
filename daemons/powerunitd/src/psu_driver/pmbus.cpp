/*
 * Talks to a PSU over SMBus with PMBus commands: retried byte, word and block transfers,
 * conversion of LINEAR11 and LINEAR16 words into milli-units, a word read until it holds steady, a
 * presence and supply probe, and block-to-text conversion. Callers get a handle from psu_open and
 * pass it to the transfer functions, which leave it open. psu_status_probe is the exception: it
 * opens its own handle and closes it. The pause helper spaces transfers apart.
 */
#include "pmbus.h"

#include "tarnel/log.h"
#include "tarnel/smbus.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <limits>

namespace
{

// Sign-extends the low `bits` bits.
int64_t signExtend(uint32_t value, unsigned bits)
{
    // Needs 1 <= bits <= 31. Example with bits 5 and value 27: sign is 16, 27 ^ 16 is 11, and 11 -
    // 16 gives -5.
    const uint32_t sign = 1U << (bits - 1);
    value &= (1U << bits) - 1;
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

template <class Transfer>
int retried(Transfer transfer)
{
    int r = -1;
    // Retries right away with no pause, stops at the first 0 and returns the last try's result.
    for (int attempt = 0; attempt < PSU_TRIES; ++attempt)
    {
        r = transfer();
        if (r == 0)
        {
            break;
        }
    }
    return r;
}

bool printable(uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F; // isprint() in the C locale
}

} // namespace

void psu_pause_ms(unsigned ms)
{
    timespec pause{static_cast<time_t>(ms / 1000),
                   static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the unslept time in pause, so a sleep cut short by a signal resumes for
    // only the remainder.
    while (nanosleep(&pause, &pause) != 0)
    {}
}

int psu_open(uint32_t bus, uint32_t addr, bool pec)
{
    const int fd = smbus_open(static_cast<int>(bus), static_cast<int>(addr), 1,
                              pec ? SMBUS_FLAG_PEC : 0);
    if (fd < 0)
    {
        TARNEL_LOG("Open smbus %u, addr %#x failed.\n", bus, addr);
        return -1;
    }
    return fd;
}

int psu_read_byte(int fd, uint8_t reg, uint8_t* value)
{
    return retried([&] { return smbus_read_byte_data(fd, reg, value); });
}

int psu_read_word(int fd, uint8_t reg, uint16_t* value)
{
    return retried([&] { return smbus_read_word_data(fd, reg, value); });
}

int psu_write_byte(int fd, uint8_t reg, uint8_t value)
{
    return retried([&] { return smbus_write_byte_data(fd, reg, value); });
}

int psu_read_block(int fd, uint8_t reg, psu_block_t* block, uint8_t size)
{
    std::memset(block, 0, sizeof(*block));
    // A larger size is cut to the 33 bytes of data.
    if (size > sizeof(block->data))
    {
        size = sizeof(block->data);
    }
    return retried([&] {
        // len is passed by pointer, so it is reset to size before every try.
        uint8_t len = size;
        const int r = smbus_read_block_data(fd, reg, block->data, &len);
        // A failed try leaves len at 0, so the block is empty after a final failure.
        block->len = r == 0 ? len : 0;
        return r;
    });
}

int32_t psu_data_convert(int format, uint16_t raw, uint8_t vout_mode)
{
    int64_t mantissa = 0;
    int64_t exponent = 0;
    switch (format)
    {
        case PSU_FMT_LINEAR11:
            // Example raw 0xD3E8: the top five bits 11010 give exponent -6, the low eleven bits
            // give mantissa 1000, and the result is 1000 * 1000 / 64 = 15625.
            mantissa = signExtend(raw, 11);
            exponent = signExtend(raw >> 11, 5);
            break;
        case PSU_FMT_LINEAR11_UNSIGNED:
            mantissa = raw & 0x7FF;
            exponent = signExtend(raw >> 11, 5);
            break;
        case PSU_FMT_LINEAR16:
            mantissa = raw;
            // Only VOUT_MODE's low five bits are used, as the exponent.
            exponent = signExtend(vout_mode, 5);
            break;
        case PSU_FMT_LINEAR16_SIGNED:
            mantissa = static_cast<int16_t>(raw);
            exponent = signExtend(vout_mode, 5);
            break;
        default:
            return -1;
    }
    // |mantissa| * 1000 < 2^26 and the exponent is within [-16, 15]: the
    // value fits 64 bits before saturation.
    int64_t value = mantissa * 1000;
    // A positive exponent multiplies. The largest case, 65535 * 1000 * 2^15, still fits in 64
    // bits.
    if (exponent >= 0)
    {
        value *= int64_t{1} << exponent;
    }
    else
    {
        // Rounds towards minus infinity, as an arithmetic shift does.
        const int64_t divisor = int64_t{1} << -exponent;
        // Example: -1001 with divisor 8 gives -(1008 / 8) = -126, which is floor(-125.125).
        value =
            value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
    }
    // Out-of-range results are clamped to the int32 limits, not wrapped.
    if (value > std::numeric_limits<int32_t>::max())
    {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min())
    {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

int psu_read_word_stable(int fd, uint8_t reg, uint16_t* value)
{
    uint16_t previous = 0;
    uint16_t word = 0;
    int equal = 0;
    // Four successful reads in a row with the same word end the loop early. A failed read neither
    // pauses nor resets the count. If every read fails, *value becomes 0.
    for (int pass = 0; pass < 20; ++pass)
    {
        uint16_t read = 0;
        if (psu_read_word(fd, reg, &read) != 0)
        {
            continue;
        }
        word = read;
        if (read == previous)
        {
            if (++equal > 2)
            {
                break;
            }
        }
        else
        {
            equal = 0;
        }
        psu_pause_ms(1);
        previous = read;
    }
    *value = word;
    return 0;
}

int psu_status_probe(uint32_t bus, uint32_t addr, uint32_t* exist,
                     uint32_t* supply)
{
    const int fd = psu_open(bus, addr, false);
    if (fd < 0)
    {
        return -1;
    }
    uint16_t word = 0;
    // exist records only whether READ_VIN answered. After a failed read, word 0 converts to 0, so
    // supply is 0.
    const int r = psu_read_word(fd, REG_READ_VIN, &word);
    if (r != 0)
    {
        word = 0;
    }
    *exist = r == 0 ? 1 : 0;
    *supply = psu_data_convert(PSU_FMT_LINEAR11, word, 0) > 1000 ? 1 : 0;
    smbus_close(fd);
    return 0;
}

void psu_block_trim(psu_block_t* block)
{
    // Stops at an empty block, so len never goes below 0.
    while (block->len > 0 && (block->data[block->len - 1] == '#' ||
                              block->data[block->len - 1] == ' '))
    {
        --block->len;
    }
}

void psu_block_to_text(int mode, psu_block_t* block, psu_text_t* text)
{
    const unsigned n =
        block->len < sizeof(block->data) ? block->len : sizeof(block->data);
    bool allPrintable = true;
    for (unsigned i = 0; i < n; ++i)
    {
        allPrintable = allPrintable && printable(block->data[i]);
    }
    // AUTO picks plain text whenever every byte is printable, including for an empty block.
    if (mode == PSU_TEXT_PLAIN || (mode == PSU_TEXT_AUTO && allPrintable))
    {
        // Replacement stops at the first zero byte, but psu_text_set still receives all n bytes.
        for (unsigned i = 0; i < n && block->data[i] != 0; ++i)
        {
            if (!printable(block->data[i]))
            {
                block->data[i] = '_';
            }
        }
        psu_text_set(text, reinterpret_cast<const char*>(block->data), n);
        return;
    }
    // Hexadecimal: "01.A2.1F"; 32 bytes give 95 characters.
    char hex[3 * sizeof(block->data) + 1] = {};
    unsigned len = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        static const char digits[] = "0123456789ABCDEF";
        if (i > 0)
        {
            hex[len++] = '.';
        }
        // Example: byte 0xA2 gives 'A' then '2'.
        hex[len++] = digits[block->data[i] >> 4];
        hex[len++] = digits[block->data[i] & 0x0F];
    }
    psu_text_set(text, hex, len);
}
