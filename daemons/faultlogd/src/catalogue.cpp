/*
 * Loads the message catalogue JSON: checks its shape, sets the record cap and log type on the
 * internal manager, and inserts message texts per event code through dbInsertMsg. The small
 * helpers report any shape fault by throwing BadCatalogue, and loadCatalogue catches it in one
 * place, so loading stops at the first bad value and keeps what was already set or inserted. Read
 * and parse failures return before anything is set. loadMessages turns consecutive entries of one
 * code into an assert and a deassert message.
 */
#include "catalogue.hpp"

#include "manager.hpp"
#include "tarnel/idl_db_function.h"
#include "tarnel/json_integer.hpp"
#include "tarnel/json_parse.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

namespace phosphor::idl
{

namespace
{

using nlohmann::json;

// Carries no detail, so the single handler can only print one generic failure message.
struct BadCatalogue
{};

// The four texts of one code; a pair that the entry lacks stays as empty strings.
struct Texts
{
    std::string eninfo;
    std::string cninfo;
    std::string ensug;
    std::string cnsug;
};

// Also used with its result discarded, purely as a presence check that refuses the catalogue.
const json& required(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
    {
        throw BadCatalogue{};
    }
    return *it;
}

// Any JSON number, as the low bits of its integer value (-1 gives all
// ones, 2.0 gives 2); the caller keeps the width it needs. A floating
// number beyond the 64-bit range, or a value that is no number, refuses
// the catalogue.
uint64_t number(const json& value)
{
    if (!value.is_number())
    {
        throw BadCatalogue{};
    }
    if (value.is_number_unsigned())
    {
        return value.get<uint64_t>(); // every bit kept
    }
    if (auto whole = tarnel::jsonInteger<int64_t>(value))
    {
        return static_cast<uint64_t>(*whole);
    }
    throw BadCatalogue{};
}

// An absent key adds nothing, and only the low 8 bits of a present one are used: offset 0x1FF at
// shift 8 gives 0xFF00. A present non-number still throws.
uint32_t byteAt(const json& entry, const char* key, int shift)
{
    auto it = entry.find(key);
    if (it == entry.end())
    {
        return 0;
    }
    return static_cast<uint32_t>(number(*it) & 0xFF) << shift;
}

std::string text(const json& value)
{
    if (!value.is_string())
    {
        throw BadCatalogue{};
    }
    return value.get<std::string>();
}

// A text and its partner: both or neither.
void pair(const json& entry, const char* first, const char* second,
          std::string& a, std::string& b)
{
    // If `second` appears without `first`, both are ignored and stay empty; if `first` appears
    // without `second`, the catalogue is refused.
    if (entry.contains(first))
    {
        a = text(entry.at(first));
        b = text(required(entry, second));
    }
}

void insert(uint32_t code, const Texts& t)
{
    dbInsertMsg(code, t.eninfo.c_str(), t.cninfo.c_str(), t.ensug.c_str(),
                t.cnsug.c_str());
}

// An entry followed by one of the same code gives the assert and the
// deassert message; an entry alone serves both directions.
void loadMessages(const json& entries)
{
    if (!entries.is_array())
    {
        throw BadCatalogue{};
    }
    // Code of the last inserted entry; with the deassert bit set, that entry has already been used
    // as the second of a pair.
    std::optional<uint32_t> previous;
    Texts previousTexts;
    for (const json& entry : entries)
    {
        if (!entry.is_object())
        {
            throw BadCatalogue{};
        }
        // Both keys must exist, even though byteAt alone would treat them as 0.
        required(entry, "type");
        required(entry, "offset");
        // Layout: type in bits 0-7, offset in 8-15, eventdata2 in 16-23, eventdata3 in 24-31. For
        // example, type 0x6F with offset 2 gives 0x0000026F.
        uint32_t code = byteAt(entry, "type", 0) | byteAt(entry, "offset", 8) |
                        byteAt(entry, "eventdata2", 16) |
                        byteAt(entry, "eventdata3", 24);
        // Trace for entries A, A, B: the first A is stored plain. The second A matches, so it is
        // stored with the deassert bit. B then finds the deassert bit on previous and emits
        // nothing for A. B itself is stored plain and gets its deassert copy after the loop.
        if (previous && (*previous & IDL_DEASSERT_BIT) == 0)
        {
            if (*previous == code)
            {
                code |= IDL_DEASSERT_BIT;
            }
            else
            {
                // The unpaired previous entry lends its own texts to its deassert direction.
                insert(*previous | IDL_DEASSERT_BIT, previousTexts);
            }
        }
        Texts texts;
        pair(entry, "eninfo", "cninfo", texts.eninfo, texts.cninfo);
        pair(entry, "ensug", "cnsug", texts.ensug, texts.cnsug);
        insert(code, texts);
        previous = code;
        previousTexts = std::move(texts);
    }
    // Handles the last entry, which no later entry can pair.
    if (previous && (*previous & IDL_DEASSERT_BIT) == 0)
    {
        insert(*previous | IDL_DEASSERT_BIT, previousTexts);
    }
}

} // namespace

void loadCatalogue(const std::string& path, internal::Manager& internal)
{
    tarnel::FileText file = tarnel::readRegularFile(path);
    if (!file.ok())
    {
        // A file that cannot be opened gets only the generic message; other read failures print
        // the path and reason first.
        if (file.status != tarnel::FileText::Status::cannotOpen)
        {
            tarnel_print_text(stderr,
                              "Manager::idlMsgInit:read %s failed: %s.\n",
                              path.c_str(), file.reason.c_str());
        }
        tarnel_print_text(
            stderr, "Manager::idlMsgInit:open idl_msg_config.json failed.\n");
        return;
    }
    auto parsed = tarnel::parseJson(file.text);
    if (!parsed.ok())
    {
        if (parsed.tooDeep())
        {
            tarnel_print_text(stderr,
                              "Manager::idlMsgInit:read %s failed: %s.\n",
                              path.c_str(), parsed.error.c_str());
        }
        tarnel_print_text(
            stderr, "Manager::idlMsgInit:parse idl_msg_config.json failed.\n");
        return;
    }
    const json& config = parsed.document;
    try
    {
        if (!config.is_object())
        {
            throw BadCatalogue{};
        }
        // Only the low 32 bits are kept, so -1 gives 0xFFFFFFFF. The cap is set before logtype is
        // checked, so a later fault leaves it in place.
        internal.setCap(
            static_cast<uint32_t>(number(required(config, "idlcap"))));
        std::string logType = text(required(config, "logtype"));
        // An unknown type is only warned about; it is still stored.
        if (!knownLogType(logType))
        {
            tarnel_print_text(stderr,
                              "Manager::idlMsgInit:unknown logtype %s, "
                              "reports of this type reach no log.\n",
                              logType.c_str());
        }
        internal.setLogType(logType);
        // "idl" is optional; without it the message table stays as the caller left it.
        if (config.contains("idl"))
        {
            loadMessages(config.at("idl"));
        }
        tarnel_print_text(stderr,
                          "Manager::idlMsgInit:idl evt msg insert done.\n");
    }
    catch (const BadCatalogue&)
    {
        tarnel_print_text(stderr,
                          "Manager::idlMsgInit:Failed to parse config file.\n");
    }
}

} // namespace phosphor::idl
