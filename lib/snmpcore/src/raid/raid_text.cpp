// The RAID family's code-to-text converters and the model-name cleaning.
#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace
{

using snmpcore::copyText;

// The maker's word that model names lose.
constexpr std::string_view makerWord = "VELMAR";

// Texts of codes 0, 1 and 2 (an empty text: no such code).
using CodeTexts = std::array<const char*, 3>;

// Picks the text for `code` from the three-entry table and writes it into a field of
// RAID_CODE_TEXT_SIZE bytes. A code of 3 or more, or one whose entry is empty, gives "N/A". For
// example, changeHealthToStr with code 2 writes "N/A" because its third entry is empty.
void convert(const CodeTexts& texts, uint32_t code, char* out)
{
    if (out == nullptr)
    {
        return;
    }
    // The bound is tested before the entry is indexed, so a large code never reads outside the
    // table.
    const char* text =
        code < texts.size() && texts[code][0] != '\0' ? texts[code] : "N/A";
    copyText(out, RAID_CODE_TEXT_SIZE, text);
}

} // namespace

extern "C"
{
void changeHealthToStr(uint32_t code, char* text)
{
    convert({"normal", "error", ""}, code, text);
}

void changeEnableToStr(uint32_t code, char* text)
{
    convert({"Disabled", "Enabled", ""}, code, text);
}

void changeSupportCapabilityToStr(uint32_t code, char* text)
{
    convert({"NO", "YES", ""}, code, text);
}

void changeRebuildStatusToStr(uint32_t code, char* text)
{
    convert({"Stopped", "Started", ""}, code, text);
}

// Only this converter, the disk-cache one and the access one have a text for code 2; every other
// converter writes "N/A" for it.
void changeWritePolicyToStr(uint32_t code, char* text)
{
    convert({"write back", "write through", "always write back"}, code, text);
}

void changeIoPolicyToStr(uint32_t code, char* text)
{
    convert({"int cached", "direct", ""}, code, text);
}

void changeReadPolicyToStr(uint32_t code, char* text)
{
    convert({"read ahead", "no read ahead", ""}, code, text);
}

void changeDiskCachePolicyToStr(uint32_t code, char* text)
{
    convert({"off", "on", "default"}, code, text);
}

void changeAccessPolicyToStr(uint32_t code, char* text)
{
    convert({"Read Write", "Read Only", "Blocked"}, code, text);
}

void changeBgiStateToStr(uint32_t code, char* text)
{
    convert({"off", "on", ""}, code, text);
}

void changeSscdStateToStr(uint32_t code, char* text)
{
    convert({"NO", "YES", ""}, code, text);
}

// Upper-cases the model, removes each occurrence of makerWord, drops a single leading space and
// copies the rest into `name` of `width` bytes (cut without NUL when longer). Example: makerWord +
// " RAID 9460" becomes " RAID 9460", then "RAID 9460". Spaces left elsewhere stay.
void changeRaidName(const char* model, char* name, uint32_t width)
{
    if (name == nullptr)
    {
        return;
    }
    // A null model reads as an empty text, so `name` ends up all NUL.
    std::string text(snmpcore::orEmpty(model));
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    // Each search restarts from the front after an erase, so an occurrence formed by joining the
    // text around an erased one is removed too.
    for (auto at = text.find(makerWord); at != std::string::npos;
         at = text.find(makerWord))
    {
        text.erase(at, makerWord.size());
    }
    if (!text.empty() && text.front() == ' ')
    {
        text.erase(0, 1);
    }
    copyText(name, width, text);
}

} // extern "C"
