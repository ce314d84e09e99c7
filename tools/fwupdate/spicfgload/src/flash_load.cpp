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

bool eraseSectors(int fd, std::size_t length)
{
    const std::size_t sectors = (length + kSectorSize - 1) / kSectorSize;
    std::printf(" Chip/Sector Erase!\n\r");
    std::printf(" Get Sector Size = %d \n\r", static_cast<int>(sectors));
    for (std::size_t sector = 0; sector < sectors; ++sector)
    {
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
        if (page.size() < kPageSize)
        {
            std::printf("flag != 0 ,update last flash_page=%d,flag=%d\n",
                        written, flag);
            break;
        }
        std::printf("total flash_page = %d,update flash_page=%d,flag=%d\n",
                    fullPages, written, flag);
        if (written == fullPages && flag == 0)
        {
            std::printf("update total flash_page=%d,flag=%d\n", written, flag);
        }
    }
    return true;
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

bool spi_flash_load(int fd, std::span<const std::uint8_t> image)
{
    std::printf(" Config SPI Interface by I2C Master\n\r");
    spi_bridge_configure(fd);
    if (!eraseSectors(fd, image.size()) || !programPages(fd, image) ||
        !spi_flash_read_back(fd) || !printIdentification(fd))
    {
        std::printf(" SPI flash load stopped\n");
        return false;
    }
    std::printf("Reboot ... \n\r");
    spi_bridge_reboot(fd);
    return true;
}

} // namespace spicfgload
