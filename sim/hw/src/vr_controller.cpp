/*
 * Emulates the controller's PMBus side: onWrite records each command byte in pointer_, then takes
 * a send byte, sets PAGE, runs a firmware command or takes a four-byte block into the register
 * pointer, the scratchpad or the firmware argument data_. Firmware commands read their argument
 * from data_ and leave their answer there, so a caller writes FDh, runs FEh and reads FDh back.
 * Data reaches OTP by filling the scratchpad through CEh and DEh, invalidating a section code and
 * storing; stored sections live in otp_, are mirrored to a JSON file by keepOtp, and firmware
 * failures show only as STATUS_CML bits.
 */
#include "vr_controller.hpp"

#include "hwsim/crc32.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace hwsim
{

namespace
{

constexpr std::uint8_t kPage = 0x00;
constexpr std::uint8_t kClearFaults = 0x03;
constexpr std::uint8_t kStatusCml = 0x7E;
constexpr std::uint8_t kRegisterPointer = 0xCE;
constexpr std::uint8_t kRegWrite = 0xDE;
constexpr std::uint8_t kFwCommandData = 0xFD;
constexpr std::uint8_t kFwCommand = 0xFE;

constexpr std::uint8_t kReload = 0x0E;
constexpr std::uint8_t kPartitionRemaining = 0x10;
constexpr std::uint8_t kConfigStore = 0x11;
constexpr std::uint8_t kSectionInvalidate = 0x12;
constexpr std::uint8_t kGetCrc = 0x2D;

constexpr std::uint8_t kMemoryFault = 0x01; // STATUS_CML bit 0
constexpr std::uint8_t kInvalidCommand = 0x80;

constexpr std::uint32_t kScratchpad = 0x2005E000;

// `{"<number>": count}` into a map; a count of 0 removes the entry.
void readCounts(const nlohmann::json& value, std::map<std::uint8_t, int>& into,
                const char* what)
{
    // Each key, an object key, and each count go through jsonNumber with limits 0xFF and 1000000;
    // a later patch replaces a count rather than adding to it, e.g. {"17": 2} then {"17": 1}
    // leaves 1.
    for (const auto& [key, count] : value.items())
    {
        const auto number =
            static_cast<std::uint8_t>(jsonNumber(key, 0xFF, what));
        const auto times =
            static_cast<int>(jsonNumber(count, 1000000, "count"));
        if (times == 0)
        {
            into.erase(number);
        }
        else
        {
            into[number] = times;
        }
    }
}

} // namespace

void VrController::configure(const nlohmann::json& patch)
{
    // Common keys first, then the controller's own; each key is applied only when present, so a
    // control patch changes just what it names.
    Device::configure(patch);
    if (patch.contains("xv"))
    {
        xv_ = static_cast<std::uint8_t>(
            jsonNumber(patch.at("xv"), 0xFF, "XV code"));
    }
    if (patch.contains("partitions"))
    {
        const auto& sizes = patch.at("partitions");
        // Exactly three sizes; each is the free room that store later uses up.
        if (!sizes.is_array() || sizes.size() != partitions_.size())
        {
            throw std::runtime_error("\"partitions\" needs three sizes");
        }
        for (std::size_t i = 0; i < partitions_.size(); ++i)
        {
            partitions_[i] = static_cast<std::uint32_t>(
                jsonNumber(sizes[i], 0xFFFFFFFF, "partition size"));
        }
    }
    if (patch.contains("failStore"))
    {
        readCounts(patch.at("failStore"), failStore_, "section code");
    }
    if (patch.contains("refuse"))
    {
        readCounts(patch.at("refuse"), refuse_, "command");
    }
    if (patch.contains("file"))
    {
        file_ = patch.at("file").get<std::string>();
        // Loading replaces otp_ with the file's sections; a missing file keeps whatever sections
        // are already in memory.
        loadOtp();
    }
}

void VrController::loadOtp()
{
    std::ifstream in(file_);
    if (!in)
    {
        return; // a new, empty OTP
    }
    // A file that exists but is not valid JSON or lacks a key throws out of configure.
    const auto saved = nlohmann::json::parse(in);
    otp_.clear();
    for (const auto& section : saved.at("sections"))
    {
        otp_.push_back({static_cast<std::uint8_t>(jsonNumber(
                            section.at("code"), 0xFF, "section code")),
                        static_cast<std::uint8_t>(
                            jsonNumber(section.at("xv"), 0xFF, "XV code")),
                        section.at("bytes").get<Bytes>(),
                        section.at("valid").get<bool>()});
    }
}

void VrController::keepOtp() const
{
    if (file_.empty())
    {
        return;
    }
    // Saved in store order, invalid sections included, so latest finds the same answer after a
    // reload.
    nlohmann::json sections = nlohmann::json::array();
    for (const auto& section : otp_)
    {
        sections.push_back({{"code", section.code},
                            {"xv", section.xv},
                            {"valid", section.valid},
                            {"bytes", section.bytes}});
    }
    // Written beside it and renamed over it: a reader never sees half.
    const std::string temporary = file_ + ".tmp";
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"sections", sections}}.dump() << '\n';
    out.close();
    // out is checked after close so a failed flush counts; on any failure the previous file stays
    // and only stderr hears of it.
    if (!out || std::rename(temporary.c_str(), file_.c_str()) != 0)
    {
        std::fprintf(stderr, "hwsim: cannot write OTP file %s\n",
                     file_.c_str());
    }
}

bool VrController::refused(std::uint8_t command)
{
    const auto found = refuse_.find(command);
    if (found == refuse_.end())
    {
        return false;
    }
    // Each refusal uses up one count; at zero the entry goes and later transfers of the command
    // pass.
    if (--found->second == 0)
    {
        refuse_.erase(found);
    }
    return true;
}

Status VrController::onWrite(std::span<const std::uint8_t> data)
{
    if (data.empty())
    {
        return 0;
    }
    // pointer_ is set before the refusal check, so a refused command still selects what the next
    // read answers.
    pointer_ = data[0];
    if (refused(pointer_))
    {
        return EIO;
    }
    if (data.size() == 1)
    {
        // Any one-byte write of 03h clears, covering both the send byte and a plain write; any
        // other single byte only selects the command a read answers.
        if (pointer_ == kClearFaults)
        {
            statusCml_ = 0;
        }
        return 0; // a send byte, or the command of a read
    }
    switch (pointer_)
    {
        case kPage:
            // PAGE takes exactly one data byte of 0 or 1; anything else, 2 included, is refused on
            // the bus.
            if (data.size() != 2 || data[1] > 1)
            {
                return EIO;
            }
            page_ = data[1];
            return 0;
        case kFwCommand:
            if (data.size() != 2)
            {
                return EIO;
            }
            // runCommand reports failure only through STATUS_CML, so the bus write itself
            // succeeds.
            runCommand(data[1]);
            return 0;
        case kRegisterPointer:
        case kRegWrite:
        case kFwCommandData:
            // These three share the block format: command, byte count, four bytes.
            return blockWrite(data);
        default:
            return EIO;
    }
}

Status VrController::blockWrite(std::span<const std::uint8_t> data)
{
    // Command, count 4, four bytes.
    if (data.size() != 6 || data[1] != 4)
    {
        return EIO;
    }
    const auto bytes = data.subspan(2);
    // Little-endian: bytes 00 E0 05 20 give 0x2005E000, the scratchpad start.
    const std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                               static_cast<std::uint32_t>(bytes[3]) << 24;
    switch (data[0])
    {
        case kRegisterPointer:
            address_ = word;
            return 0;
        case kRegWrite:
        {
            // The subtraction runs only once address_ is at or above the start, so it cannot wrap;
            // the last accepted address is 2005E3FC, while 2005E3FD is refused because its four
            // bytes would not fit.
            if (address_ < kScratchpad ||
                address_ - kScratchpad > scratchpad_.size() - 4)
            {
                return EIO; // outside the scratchpad
            }
            std::copy(bytes.begin(), bytes.end(),
                      scratchpad_.begin() + (address_ - kScratchpad));
            // The pointer moves on so consecutive DEh writes fill the scratchpad after a single
            // CEh.
            address_ += 4;
            return 0;
        }
        default:
            // FDh: the argument of the next firmware command, which overwrites any answer still
            // held.
            std::copy(bytes.begin(), bytes.end(), data_.begin());
            return 0;
    }
}

void VrController::runCommand(std::uint8_t command)
{
    // Code and XV code come from argument bytes 0 and 1 for every command, even those that do not
    // use them.
    const std::uint8_t code = data_[0];
    const bool otherXv = data_[1] != xv_;
    bool ok = true;
    switch (command)
    {
        case kReload:
            page_ = 0;
            break;
        case kPartitionRemaining:
            // The index is byte 3; the answer saturates at FFFF, e.g. 70000 free bytes answer
            // FFFF, and answer writes bytes 2 and 3 as zero.
            ok = data_[3] < partitions_.size();
            if (ok)
            {
                answer(std::min<std::uint32_t>(partitions_[data_[3]], 0xFFFF));
            }
            break;
        case kSectionInvalidate:
            ok = !otherXv;
            if (ok)
            {
                for (auto& section : otp_)
                {
                    // Sections of that code stay in otp_ but are marked invalid, and the code
                    // becomes the one the next store writes, replacing any code invalidated
                    // before.
                    section.valid = section.valid && section.code != code;
                }
                invalidated_ = code;
                keepOtp();
            }
            break;
        case kConfigStore:
            ok = store();
            break;
        case kGetCrc:
            // The all-zero check comes before the XV check, so it works whatever the controller's
            // XV code; a section request needs a matching XV code, and a missing section answers 0
            // without a fault.
            if (data_ == std::array<std::uint8_t, 4>{})
            {
                answer(configurationCrc());
            }
            else if ((ok = !otherXv))
            {
                const Section* section = latest(code);
                answer(section != nullptr ? crc32(section->bytes) : 0);
            }
            break;
        default:
            // An unknown firmware command sets bit 7 and returns before the bit-0 check; data_
            // keeps its argument.
            statusCml_ |= kInvalidCommand;
            return;
    }
    if (!ok)
    {
        statusCml_ |= kMemoryFault;
    }
}

bool VrController::store()
{
    // Size is little-endian in argument bytes 0 and 1, e.g. 00 02 stores 512 bytes.
    const std::size_t size = data_[0] | data_[1] << 8;
    if (!invalidated_ || size == 0 || size > scratchpad_.size())
    {
        // These failures leave the invalidated code pending for another try; from here on it is
        // used up even when the store fails.
        return false;
    }
    const std::uint8_t code = *invalidated_;
    invalidated_.reset();
    // An injected failure uses up one count of that code and stores nothing.
    if (const auto failing = failStore_.find(code); failing != failStore_.end())
    {
        if (--failing->second == 0)
        {
            failStore_.erase(failing);
        }
        return false;
    }
    // First fit over partitions 0, 1 and 2: the chosen room shrinks by the stored size, e.g. 8192
    // less 1024 leaves 7168.
    for (auto& room : partitions_)
    {
        if (room >= size)
        {
            room -= static_cast<std::uint32_t>(size);
            otp_.push_back(
                {code, xv_,
                 Bytes(scratchpad_.begin(),
                       scratchpad_.begin() + static_cast<long>(size)),
                 true});
            keepOtp();
            return true;
        }
    }
    return false;
}

const VrController::Section* VrController::latest(std::uint8_t code) const
{
    // Searched from the end because stores append; invalid sections are skipped.
    const auto found =
        std::find_if(otp_.rbegin(), otp_.rend(), [code](const Section& s) {
            return s.valid && s.code == code;
        });
    return found == otp_.rend() ? nullptr : &*found;
}

std::uint32_t VrController::configurationCrc() const
{
    std::uint32_t crc = 0;
    // An unsigned counter lets the loop reach 0xFF and stop, where a byte counter would wrap. Each
    // latest section's CRC is chained into the running value in ascending code order; with nothing
    // stored the result is 0.
    for (unsigned code = 0; code <= 0xFF; ++code)
    {
        if (const Section* section = latest(static_cast<std::uint8_t>(code)))
        {
            crc = crc32(section->bytes, crc);
        }
    }
    return crc;
}

void VrController::answer(std::uint32_t value)
{
    // Little-endian into the four data bytes, the order blockWrite reads: 0x12345678 becomes 78 56
    // 34 12.
    for (auto& byte : data_)
    {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

Status VrController::onRead(std::size_t /*count*/, Bytes& out)
{
    // A read answers the last command byte written, whatever count asks for; FDh answers as a
    // block, its length byte 4 then the four data bytes.
    switch (pointer_)
    {
        case kPage:
            out.push_back(page_);
            return 0;
        case kStatusCml:
            out.push_back(statusCml_);
            return 0;
        case kFwCommandData:
            out.push_back(static_cast<std::uint8_t>(data_.size()));
            out.insert(out.end(), data_.begin(), data_.end());
            return 0;
        default:
            return EIO;
    }
}

} // namespace hwsim
