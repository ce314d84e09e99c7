// Record fields of the RAID family, each filled from one column of one row
// through the exported column readers: text, a number with its unit, or a
// code through its converter; "N/A" when the value is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace snmpcore::raid
{

// The row a record's fields come from: `where` selects it in `table`;
// `cid` names the controller in failure lines.
struct RowSource
{
    int cid;
    const char* table;
    std::string where;
};

using CodeConverter = void (*)(uint32_t, char*);

void textField(const RowSource& row, const char* column, char* field,
               std::size_t width);
// The number (read unsigned, printed signed: "%d") followed by `suffix`.
void numberField(const RowSource& row, const char* column, char* field,
                 std::size_t width, const char* suffix = "");
// The same, read signed.
void signedNumberField(const RowSource& row, const char* column, char* field,
                       std::size_t width, const char* suffix = "");
// The code's text; `field` holds 32 bytes.
void codeField(const RowSource& row, const char* column, char* field,
               CodeConverter convert);

// "%d" of a 32-bit value read unsigned, as the records print it.
std::string printed(uint32_t value);

} // namespace snmpcore::raid
