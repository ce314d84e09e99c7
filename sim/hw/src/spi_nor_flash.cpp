/*
 * Emulates the flash's side of each SPI transfer: transfer answers one opcode per call with an
 * output of FF bytes as long as the input, filling in status, identification or memory bytes.
 * Erase and program change memory_, clear the write-enable latch and start the BusyPoll, which
 * then blocks every opcode but the status read until enough status polls have passed. Each changed
 * sector or page is written through to file_ by keep and persist, and configure calls load when a
 * file is named or the size changes. refuses reports page programs aimed at the failProgramAt
 * page.
 */
#include "spi_nor_flash.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hwsim
{

namespace
{

constexpr std::size_t kSectorSize = 4096;
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kDefaultSize = 65536;
// The largest flash a 3-byte address reaches.
constexpr std::size_t kMaxSize = 1U << 24;

constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kReadId = 0x9F;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kPageProgram = 0x02;

constexpr std::uint8_t kStatusBusy = 0x01;
constexpr std::uint8_t kStatusWriteEnabled = 0x02;

// Opcode and three address bytes.
constexpr std::size_t kAddressedHeader = 4;

} // namespace

SpiNorFlash::SpiNorFlash() : memory_(kDefaultSize, 0xFF)
{}

void SpiNorFlash::configure(const nlohmann::json& patch)
{
    if (patch.contains("size"))
    {
        // The limit caps the size at what a 3-byte address reaches; zero, or a size that is not
        // whole sectors such as 6000, is refused below.
        const auto size = jsonNumber(patch.at("size"), kMaxSize, "flash size");
        if (size == 0 || size % kSectorSize != 0)
        {
            throw std::runtime_error("flash size not a multiple of 4096");
        }
        // A resize erases the whole content; when a file is named, load below refills it from that
        // file.
        memory_.assign(size, 0xFF);
    }
    if (patch.contains("jedecId"))
    {
        jedecId_ = jsonBytes<3>(patch.at("jedecId"), "jedecId");
    }
    // BusyPoll reads its own keys from the same patch.
    busy_.configure(patch);
    if (patch.contains("failProgramAt"))
    {
        const auto& at = patch.at("failProgramAt");
        failProgramAt_.reset();
        // A null value clears the failure and a number sets it; it is reduced modulo the flash
        // size only when compared, in refuses.
        if (!at.is_null())
        {
            failProgramAt_ = jsonNumber(at, kMaxSize - 1, "failProgramAt");
        }
    }
    if (patch.contains("file"))
    {
        file_ = patch.at("file").get<std::string>();
    }
    // Reloading only when file or size change means a patch that touches just busyPolls keeps the
    // content in memory and does not reread the file.
    if (!file_.empty() && (patch.contains("file") || patch.contains("size")))
    {
        load();
    }
}

Bytes SpiNorFlash::transfer(std::span<const std::uint8_t> in)
{
    // Bytes the flash does not drive read FF, so out starts all FF and as long as in; byte 0,
    // clocked out during the opcode, always stays FF.
    Bytes out(in.size(), 0xFF);
    if (in.empty())
    {
        return out;
    }
    const std::uint8_t opcode = in[0];
    if (opcode == kReadStatus)
    {
        // Every byte after the opcode repeats one status, taken before poll, so a poll that ends
        // the busy phase shows only on the next status read.
        std::fill(out.begin() + 1, out.end(), status());
        busy_.poll();
        return out;
    }
    if (busy_.busy())
    {
        return out; // a write in progress: nothing else is taken
    }
    switch (opcode)
    {
        case kWriteEnable:
            writeEnabled_ = true;
            break;
        case kWriteDisable:
            writeEnabled_ = false;
            break;
        case kReadId:
            // The ID bytes follow the opcode: a transfer of 9F and two more bytes gets only the
            // first two ID bytes, and a longer one gets FF after the third.
            for (std::size_t i = 1; i < out.size() && i <= jedecId_.size(); ++i)
            {
                out[i] = jedecId_[i - 1];
            }
            break;
        case kRead:
            // A read with no bytes after the address returns only FF. Data starts at byte 4 and
            // wraps at the end of memory: on 65536 bytes, 3 bytes read at FFFF return bytes FFFF,
            // 0000 and 0001.
            if (in.size() > kAddressedHeader)
            {
                const std::size_t address = addressOf(in);
                for (std::size_t i = kAddressedHeader; i < in.size(); ++i)
                {
                    out[i] = memory_[(address + i - kAddressedHeader) %
                                     memory_.size()];
                }
            }
            break;
        case kSectorErase:
            // Erase needs only opcode and address (at least 4 bytes), program at least one data
            // byte more; without write enable both are ignored and no busy phase starts.
            if (writeEnabled_ && in.size() >= kAddressedHeader)
            {
                erase(addressOf(in));
                startWrite();
            }
            break;
        case kPageProgram:
            if (writeEnabled_ && in.size() > kAddressedHeader)
            {
                program(addressOf(in), in.subspan(kAddressedHeader));
                startWrite();
            }
            break;
        default:
            break; // not a command this flash knows
    }
    return out;
}

// Compares pages, not addresses: with failProgramAt 0x1234, any program addressed into 0x1200 to
// 0x12FF is refused, after both sides are wrapped at the flash size.
bool SpiNorFlash::refuses(std::span<const std::uint8_t> in) const
{
    if (!failProgramAt_ || in.size() <= kAddressedHeader ||
        in[0] != kPageProgram)
    {
        return false;
    }
    const std::size_t page = addressOf(in) / kPageSize;
    return page == (*failProgramAt_ % memory_.size()) / kPageSize;
}

std::uint8_t SpiNorFlash::status() const
{
    std::uint8_t value = 0;
    if (busy_.busy())
    {
        value |= kStatusBusy;
    }
    if (writeEnabled_)
    {
        value |= kStatusWriteEnabled;
    }
    return value;
}

std::size_t SpiNorFlash::addressOf(std::span<const std::uint8_t> in) const
{
    // Big-endian 24-bit address from bytes 1 to 3, wrapped at the memory size; callers make sure
    // in has at least 4 bytes. On 65536 bytes, 01 23 45 gives 0x012345 % 0x10000 = 0x2345.
    const std::size_t address =
        (std::size_t{in[1]} << 16) | (std::size_t{in[2]} << 8) | in[3];
    return address % memory_.size();
}

void SpiNorFlash::erase(std::size_t address)
{
    // Rounds down to the sector start; as the size is a multiple of 4096, the whole sector lies
    // inside memory_.
    const std::size_t start = address - address % kSectorSize;
    std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(start),
                kSectorSize, 0xFF);
    keep(start, kSectorSize);
}

void SpiNorFlash::program(std::size_t address,
                          std::span<const std::uint8_t> data)
{
    // The flash buffers one page: of a longer stream the last 256 bytes
    // count, and the address wraps inside the page.
    std::size_t skipped = 0;
    // E.g. 300 data bytes at page offset 0x10: the first 44 are dropped and the kept 256 start at
    // offset (0x10 + 44) % 256 = 0x3C, as if the dropped bytes had moved the page pointer on.
    if (data.size() > kPageSize)
    {
        skipped = data.size() - kPageSize;
        data = data.subspan(skipped);
    }
    const std::size_t page = address - address % kPageSize;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        const std::size_t offset = page + (address + skipped + i) % kPageSize;
        // AND only clears bits, as NOR programming does; a 1 in data leaves the old bit as it was.
        memory_[offset] &= data[i];
    }
    keep(page, kPageSize);
}

void SpiNorFlash::startWrite()
{
    // Clearing the latch makes every erase or program need its own write enable.
    writeEnabled_ = false;
    busy_.start();
}

void SpiNorFlash::keep(std::size_t offset, std::size_t length) const
{
    // A failed write-through is only reported: the transfer still completes with memory_ changed.
    if (!persist(offset, length))
    {
        std::fprintf(stderr, "hwsim: cannot write flash file %s\n",
                     file_.c_str());
    }
}

void SpiNorFlash::load()
{
    std::ifstream in(file_, std::ios::binary);
    if (in)
    {
        // A file shorter than the flash leaves the rest erased and a longer one is cut to the
        // flash size; persist then rewrites the file at the flash size.
        Bytes content((std::istreambuf_iterator<char>(in)), {});
        std::fill(memory_.begin(), memory_.end(), 0xFF);
        std::copy_n(content.begin(), std::min(content.size(), memory_.size()),
                    memory_.begin());
    }
    // This also creates a missing file, so it starts erased on disk; unlike keep, a failure here
    // throws out of configure.
    if (!persist(0, memory_.size()))
    {
        throw std::runtime_error("cannot write flash file " + file_);
    }
}

bool SpiNorFlash::persist(std::size_t offset, std::size_t length) const
{
    if (file_.empty())
    {
        return true;
    }
    // Opening for input and output keeps the rest of an existing file; only when that fails, as
    // with no file yet, is it created by an output-only open.
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out)
    {
        out.open(file_, std::ios::binary | std::ios::out);
    }
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(memory_.data() + offset),
              static_cast<std::streamsize>(length));
    // The stream state after the write covers the open, seek and write together.
    return static_cast<bool>(out);
}

} // namespace hwsim
