/*
 * Turns an Intel-hex file into one flat byte vector. ParsePsuHexFile reads the file whole, trims
 * each line and hands it to parseRecord, which checks and decodes it with hex_to_bytes; the bytes
 * of each data record are then appended. The first data record also fills the shared vendorName
 * through takeVendorName, and state().vendorTaken limits that to once per run. A broken record
 * stops the reading through refuse, and `image` keeps what was packed before that line.
 */
#include "hex_image.hpp"

#include "state.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace psuflash
{

namespace
{

constexpr int kTypeData = 0;
constexpr int kTypeEnd = 1;

// The vendor window is bytes 21 to 31, eleven bytes, so the twelfth byte of vendorName stays its
// terminating zero.
constexpr std::size_t kVendorOffset = 21;
constexpr std::size_t kVendorBytes = 11;

// Gives a value from 0 to 15 for a digit in either case, and -1 for any other character, which is
// what makes hex_to_bytes stop.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}

// One checked record of a line.
struct Record
{
    int type = 0;
    std::vector<std::uint8_t> data;
};

// The record of `line`, or nullopt with `why` filled. Any record type is
// taken; what a type means is the reader's.
std::optional<Record> parseRecord(const std::string& line, const char*& why)
{
    if (line.empty() || line[0] != ':')
    {
        why = "no record (the line does not start with ':')";
        return std::nullopt;
    }
    // Counts the characters after the colon. The five fixed bytes (length, two address bytes, type
    // and checksum) need ten characters, and an odd count can't form whole bytes.
    const std::size_t digits = line.size() - 1;
    if (digits < 10 || digits % 2 != 0)
    {
        why = "record too short or of odd length";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(digits / 2);
    // Only a full conversion counts, because hex_to_bytes returns fewer bytes when it meets a bad
    // character.
    if (hex_to_bytes(line.c_str() + 1, static_cast<int>(digits),
                     bytes.data()) != static_cast<int>(bytes.size()))
    {
        why = "character that is not a hex digit";
        return std::nullopt;
    }
    // The length byte counts only the data bytes; the other five are the fixed ones, so 3 data
    // bytes make an 8-byte line.
    if (bytes[0] + 5u != bytes.size())
    {
        why = "record length does not match the line";
        return std::nullopt;
    }
    // All the bytes, checksum included, must add up to a multiple of 256: for ':00000001FF', 0x01
    // + 0xFF = 0x100, whose low byte is 0.
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
    {
        sum += b;
    }
    if ((sum & 0xFF) != 0)
    {
        why = "checksum mismatch";
        return std::nullopt;
    }
    Record record;
    record.type = bytes[3];
    // The data are the bytes between the type byte and the checksum, so an end-of-file record
    // leaves them empty.
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return record;
}

void printOtherRecord(const Record& record, const std::string& line)
{
    // The data field (from character 9), already checked to be hex digits.
    const std::string field = line.substr(9);
    // Up to five characters of the field are printed as numbers, zero-padded when the field is
    // shorter, beside the whole field.
    char c[5] = {};
    std::copy_n(field.begin(), std::min<std::size_t>(5, field.size()), c);
    tarnel_print_text(
        stdout, "ParsePsuHexFile default. type=%d, data:%x,%x,%x,%x,%x[%s].\n",
        record.type, c[0], c[1], c[2], c[3], c[4], field.c_str());
}

// The first data record of the run fixes the vendor name: bytes 21 to 31
// of the image as they stand then, zero where not yet filled.
void takeVendorName(const std::vector<std::uint8_t>& image)
{
    State& s = state();
    if (s.vendorTaken)
    {
        return;
    }
    // Clearing first means a short image leaves zeros. If the first record holds 16 bytes, the
    // image is 16 bytes long and all eleven name bytes stay zero.
    std::memset(s.vendorName, 0, sizeof(s.vendorName));
    for (std::size_t i = 0; i < kVendorBytes; ++i)
    {
        const std::size_t at = kVendorOffset + i;
        s.vendorName[i] = at < image.size() ? static_cast<char>(image[at]) : 0;
    }
    // The flag is set even when the window was not filled, so later data records never change the
    // name.
    s.vendorTaken = true;
}

int refuse(const char* path, int lineNumber, const char* why)
{
    tarnel_print_text(stdout, "Image %s refused at line %d: %s\n", path,
                      lineNumber, why);
    return -1;
}

} // namespace

int hex_to_bytes(const char* text, int count, std::uint8_t* out)
{
    int converted = 0;
    // The test i + 1 < count drops a lone last character: a count of 5 gives at most two bytes.
    for (int i = 0; i + 1 < count; i += 2)
    {
        const int high = hexDigit(text[i]);
        // A bad high digit skips reading the low one. Either way the loop ends, and the bytes
        // already made stay in `out`.
        const int low = high < 0 ? -1 : hexDigit(text[i + 1]);
        if (low < 0)
        {
            break;
        }
        out[converted++] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return converted;
}

int ParsePsuHexFile(const char* path, bool skipFirstLine,
                    std::vector<std::uint8_t>& image)
{
    auto read = tarnel::readRegularFile(path);
    if (read.status == tarnel::FileText::Status::cannotOpen)
    {
        std::printf("\r\n Fail to open file !\r\n");
        return -1;
    }
    if (!read.ok())
    {
        tarnel_print_text(stdout, "Image %s refused: %s\n", path,
                          read.reason.c_str());
        return -1;
    }
    const auto fileLength = static_cast<long>(read.text.size());
    std::printf("\r\n  ParsePsuHexFile start. *fwLen=%ld.\r\n", fileLength);
    std::istringstream file(std::move(read.text));

    image.clear();
    // Each data byte takes two characters, so the file length is an upper bound on the image size.
    image.reserve(static_cast<std::size_t>(fileLength));
    std::string line;
    int lineNumber = 0;
    bool ended = false;
    while (std::getline(file, line))
    {
        // Every line is counted, blank ones too, so a refusal names the real line of the file.
        ++lineNumber;
        // Stripping trailing CR, spaces and tabs lets CRLF files and padded lines parse like plain
        // ones.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' ||
                                 line.back() == '\t'))
        {
            line.pop_back();
        }
        if (skipFirstLine && lineNumber == 1)
        {
            // The D-series image's own first line, skipped whatever it
            // holds (a maker's header may well look like a data record).
            std::printf("first line is not includ.\r\n");
            continue;
        }
        if (line.empty())
        {
            continue;
        }
        const char* why = "";
        const auto record = parseRecord(line, why);
        if (!record)
        {
            return refuse(path, lineNumber, why);
        }
        switch (record->type)
        {
            case kTypeData:
                // Packed behind the record before, whatever its address.
                image.insert(image.end(), record->data.begin(),
                             record->data.end());
                takeVendorName(image);
                break;
            case kTypeEnd:
                // Reading goes on: records after it still count.
                std::fprintf(stderr, "End of File record\n");
                ended = true;
                break;
            default:
                printOtherRecord(*record, line);
                break;
        }
    }
    if (!ended)
    {
        return refuse(path, lineNumber, "no end-of-file record");
    }
    return 0;
}

} // namespace psuflash
