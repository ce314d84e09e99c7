/*
 * Runs the load sequence on a bridge file descriptor by chaining the helpers below, each of which
 * returns a LoadResult or a bool that spi_flash_load folds into one result. Erasing, programming
 * and reading back run only while that result is `loaded`, and the bridge is rebooted only at the
 * end of a fully successful run. Programming and verification both build each page with
 * spi_flash_page_message, so the read-back is compared against the exact bytes that were sent.
 */
#include "flash_load.hpp"

#include "spi_bridge.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace spicfgload
{

namespace
{

constexpr std::size_t kSectorSize = 4096;
// 0x0C gives 1 << 12 = 4096 bytes and 0x17 gives 1 << 23 = 8 MiB.
constexpr std::uint8_t kSmallestCode = 0x0C;     // 4 KiB, one sector
constexpr std::uint8_t kLargestExactCode = 0x17; // 8 MiB
constexpr std::uint8_t kLargestCode = 0x22;

// Reads the flash's identification before anything is erased: the image
// must fit the capacity it gives. A flash that gives no capacity is loaded
// all the same; reading every page back shows one the image wrapped round.
LoadResult checkCapacity(int fd, std::size_t length)
{
    std::array<std::uint8_t, 4> id{};
    if (!spi_flash_identify(fd, id))
    {
        return LoadResult::stopped;
    }
    // id[3] is the capacity byte of the identification.
    const auto capacity = flash_capacity(id[3]);
    if (!capacity)
    {
        std::printf(" SPI flash capacity unknown (JEDEC ID %02x %02x %02x), "
                    "the read back checks the image \n",
                    id[1], id[2], id[3]);
        return LoadResult::loaded;
    }
    // Returns `refused` before any sector is touched, so a too-large image leaves the flash
    // unchanged.
    if (length > *capacity)
    {
        std::printf(" image of %zu bytes is larger than the flash's %zu bytes "
                    "(JEDEC ID %02x %02x %02x), nothing erased \n",
                    length, *capacity, id[1], id[2], id[3]);
        return LoadResult::refused;
    }
    return LoadResult::loaded;
}

bool eraseSectors(int fd, std::size_t length)
{
    // Ceiling division, so a partial sector is erased too: a 5000-byte image gives (5000 + 4095) /
    // 4096 = 2 sectors, starting at addresses 0 and 4096.
    const std::size_t sectors = (length + kSectorSize - 1) / kSectorSize;
    std::printf(" Chip/Sector Erase!\n\r");
    std::printf(" Get Sector Size = %d \n\r", static_cast<int>(sectors));
    for (std::size_t sector = 0; sector < sectors; ++sector)
    {
        // Write enable is sent before each erase, and each erase is polled to completion before
        // the next one starts.
        spi_flash_write_enable(fd);
        spi_flash_sector_erase(
            fd, static_cast<std::uint32_t>(sector * kSectorSize));
        if (!spi_flash_wait_write_done(fd))
        {
            return false;
        }
    }
    return true;
}

bool programPages(int fd, std::span<const std::uint8_t> image)
{
    // With a page size of P, an image of 2P + 10 bytes gives fullPages 2 and flag 10.
    const int fullPages = static_cast<int>(image.size() / kPageSize);
    const int flag = static_cast<int>(image.size() % kPageSize);
    std::printf(" Flag = %d\n\r", flag);
    int written = 0;
    for (std::size_t offset = 0; offset < image.size(); offset += kPageSize)
    {
        const auto page =
            image.subspan(offset, std::min(kPageSize, image.size() - offset));
        spi_flash_write_enable(fd);
        spi_flash_page_program(
            fd,
            spi_flash_page_message(static_cast<std::uint32_t>(offset), page));
        if (!spi_flash_wait_write_done(fd))
        {
            return false;
        }
        ++written;
        // A short page can only be the last one, so the loop leaves here and the end condition is
        // never reached.
        if (page.size() < kPageSize)
        {
            std::printf("flag != 0 ,update last flash_page=%d,flag=%d\n",
                        written, flag);
            break;
        }
        std::printf("total flash_page = %d,update flash_page=%d,flag=%d\n",
                    fullPages, written, flag);
        // True only when the image is an exact number of pages, on its last full page.
        if (written == fullPages && flag == 0)
        {
            std::printf("update total flash_page=%d,flag=%d\n", written, flag);
        }
    }
    return true;
}

// Reads every page back and compares it with what was programmed (the
// image, the last page filled up with 0).
LoadResult verifyPages(int fd, std::span<const std::uint8_t> image)
{
    std::array<std::uint8_t, kPageSize> back{};
    for (std::size_t offset = 0; offset < image.size(); offset += kPageSize)
    {
        const auto address = static_cast<std::uint32_t>(offset);
        // Rebuilds the same message that was programmed; the comparison below skips its first five
        // bytes and reads a full page from there.
        const PageMessage programmed = spi_flash_page_message(
            address,
            image.subspan(offset, std::min(kPageSize, image.size() - offset)));
        const auto read = spi_flash_read_page(fd, address, back);
        // A busy bridge counts as a given-up poll, not as a mismatch.
        if (read == PageRead::bridgeBusy)
        {
            return LoadResult::stopped;
        }
        const std::size_t page = offset / kPageSize;
        if (read == PageRead::shortRead)
        {
            std::printf(" SPI flash read back failed at page %zu (0x%06zx) \n",
                        page, offset);
            return LoadResult::verifyFailed;
        }
        if (!std::equal(back.begin(), back.end(), programmed.begin() + 5))
        {
            std::printf(" SPI flash verify failed at page %zu (0x%06zx): the "
                        "flash does not hold the image \n",
                        page, offset);
            return LoadResult::verifyFailed;
        }
    }
    std::printf(" SPI flash verified, %zu bytes \n", image.size());
    return LoadResult::loaded;
}

bool printIdentification(int fd)
{
    const auto bridge = spi_bridge_identify(fd);
    std::printf(" ** Read I2C Slave Device ID **\n");
    std::printf("ID0 =%x    \n", bridge[0]);
    std::printf("ID1 =%x    \n", bridge[1]);
    std::printf("ID2 =%x    \n", bridge[2]);
    std::printf("ID3 =%x    \n", bridge[3]);

    std::array<std::uint8_t, 4> flash{};
    if (!spi_flash_identify(fd, flash))
    {
        return false;
    }
    std::printf(" ** Read Flash ID **\n");
    std::printf(" DUMMY  Byte =%x    \n", flash[0]);
    std::printf(" M7-M0  Byte =%x    \n", flash[1]);
    std::printf(" ID15-8 Byte =%x    \n", flash[2]);
    std::printf(" ID7-0  Byte =%x    \n", flash[3]);
    return true;
}

} // namespace

std::optional<std::size_t> flash_capacity(std::uint8_t code)
{
    // Codes outside 0x0C to 0x22 return nullopt, which makes checkCapacity load the image anyway
    // and rely on the read-back.
    if (code < kSmallestCode || code > kLargestCode)
    {
        return std::nullopt;
    }
    // 3-byte addresses reach only kMaxImageSize, so every larger code is capped there.
    if (code > kLargestExactCode)
    {
        return kMaxImageSize;
    }
    // For example, code 0x15 gives 1 << 21 = 2 MiB.
    return std::size_t{1} << code;
}

LoadResult spi_flash_load(int fd, std::span<const std::uint8_t> image)
{
    std::printf(" Config SPI Interface by I2C Master\n\r");
    spi_bridge_configure(fd);
    LoadResult result = checkCapacity(fd, image.size());
    // Returns without the "stopped" message; the refusal was already printed.
    if (result == LoadResult::refused)
    {
        return result;
    }
    if (result == LoadResult::loaded)
    {
        // Short-circuit evaluation: a failed erase skips programming, and verification runs only
        // after both succeed.
        result = !eraseSectors(fd, image.size()) || !programPages(fd, image)
                     ? LoadResult::stopped
                     : verifyPages(fd, image);
    }
    // Identification is read only after a successful verify; if it fails, the result becomes
    // `stopped` and the reboot is skipped.
    if (result == LoadResult::loaded && !printIdentification(fd))
    {
        result = LoadResult::stopped;
    }
    if (result != LoadResult::loaded)
    {
        std::printf(" SPI flash load stopped\n");
        return result;
    }
    std::printf("Reboot ... \n\r");
    spi_bridge_reboot(fd);
    return result;
}

} // namespace spicfgload
