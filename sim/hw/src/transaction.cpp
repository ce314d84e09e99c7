/*
 * Turns a Transaction into one line of space-separated key=value words and back. formatTransaction
 * writes numbers in hex with a 0x prefix, byte strings as lowercase hex pairs, absent values as
 * "-" and errors by errno name; parseTransaction splits a line on whitespace, requires all twelve
 * keys and reverses each encoding, and parseTransactions keeps only the lines that parse. Both
 * directions share one errno name table, so names round-trip, while codes outside it travel as "E"
 * plus the decimal number.
 */
#include "hwsim/transaction.hpp"

#include <cerrno>
#include <charconv>
#include <map>
#include <sstream>

namespace hwsim
{

namespace
{

const std::map<int, std::string>& errnoNames()
{
    // Built once, on first use; errors outside this table are written as E plus the number by
    // errnoName and read back that way by parseTransaction.
    static const std::map<int, std::string> names{
        {EAGAIN, "EAGAIN"},         {EBADMSG, "EBADMSG"},
        {EBUSY, "EBUSY"},           {EFAULT, "EFAULT"},
        {EINVAL, "EINVAL"},         {EIO, "EIO"},
        {ENOENT, "ENOENT"},         {ENOTTY, "ENOTTY"},
        {ENXIO, "ENXIO"},           {EPROTO, "EPROTO"},
        {EOPNOTSUPP, "EOPNOTSUPP"}, {ETIMEDOUT, "ETIMEDOUT"},
        {EREMOTEIO, "EREMOTEIO"},   {EMFILE, "EMFILE"},
    };
    return names;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
    {
        // "-" keeps the word non-empty so the line still splits into key=value words; bytesOf maps
        // it back to no bytes.
        return "-";
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string hexNumber(unsigned long value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::optional<unsigned long> number(const std::string& text)
{
    // Only a lowercase 0x prefix selects hex, as hexNumber writes it; "0X1f" fails because parsing
    // stops at the X.
    const int base = text.starts_with("0x") ? 16 : 10;
    const char* first = text.data() + (base == 16 ? 2 : 0);
    unsigned long value = 0;
    const auto [end, error] =
        std::from_chars(first, text.data() + text.size(), value, base);
    // Rejects overflow, trailing characters and an empty digit string, so "0x" alone or "12ab"
    // fail instead of giving 0 or 12.
    if (error != std::errc() || end != text.data() + text.size() ||
        first == end)
    {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> bytesOf(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    if (text == "-")
    {
        return bytes;
    }
    // Each byte needs exactly two hex digits, so "abc" fails.
    if (text.size() % 2 != 0)
    {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // The end check rejects a pair such as "a-", where only one digit is read.
        if (error != std::errc() || end != text.data() + i + 2)
        {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

} // namespace

std::string errnoName(int error)
{
    const auto found = errnoNames().find(error);
    // Unknown codes become E plus the decimal value, e.g. 200 gives E200.
    return found != errnoNames().end() ? found->second
                                       : "E" + std::to_string(error);
}

std::string formatTransaction(const Transaction& t)
{
    std::string flags;
    // Set flags are joined with commas in this fixed order, e.g. pec and force give "pec,force";
    // none gives "-".
    for (const auto& [on, name] :
         {std::pair{t.pec, "pec"}, std::pair{t.tenbit, "tenbit"},
          std::pair{t.force, "force"}})
    {
        if (on)
        {
            flags += flags.empty() ? name : std::string(",") + name;
        }
    }
    std::ostringstream line;
    // parseTransaction splits on whitespace, so each value written here is taken to be one word;
    // op and msgs go out as they stand.
    line << "pid=" << t.pid << " bus=" << t.bus << " addr=" << hexNumber(t.addr)
         << " op=" << t.op << " dir=" << t.dir
         << " cmd=" << (t.cmd ? hexNumber(*t.cmd) : "-")
         << " arg=" << (t.arg ? hexNumber(*t.arg) : "-")
         << " msgs=" << (t.msgs.empty() ? "-" : t.msgs)
         << " flags=" << (flags.empty() ? "-" : flags)
         << " w=" << hexBytes(t.written) << " r=" << hexBytes(t.read)
         << " res=" << (t.error == 0 ? "ok" : errnoName(t.error));
    return line.str();
}

std::optional<Transaction> parseTransaction(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string word;
    // A word without "=" rejects the whole line; a repeated key keeps its last value, and unknown
    // keys are stored but never read.
    while (in >> word)
    {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
        {
            return std::nullopt;
        }
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    for (const char* key : {"pid", "bus", "addr", "op", "dir", "cmd", "arg",
                            "msgs", "flags", "w", "r", "res"})
    {
        if (!fields.contains(key))
        {
            return std::nullopt;
        }
    }
    Transaction t;
    const auto pid = number(fields["pid"]);
    const auto bus = number(fields["bus"]);
    const auto addr = number(fields["addr"]);
    const auto written = bytesOf(fields["w"]);
    const auto read = bytesOf(fields["r"]);
    if (!pid || !bus || !addr || !written || !read || fields["dir"].size() != 1)
    {
        return std::nullopt;
    }
    // These casts narrow without a range check, e.g. addr=0x10001 gives 1.
    t.pid = static_cast<int>(*pid);
    t.bus = static_cast<int>(*bus);
    t.addr = static_cast<std::uint16_t>(*addr);
    t.op = fields["op"];
    t.dir = fields["dir"][0];
    if (fields["cmd"] != "-")
    {
        const auto cmd = number(fields["cmd"]);
        if (!cmd)
        {
            return std::nullopt;
        }
        t.cmd = static_cast<std::uint8_t>(*cmd);
    }
    if (fields["arg"] != "-")
    {
        // Unlike cmd, an unparsable arg does not reject the line: it is left empty.
        t.arg = number(fields["arg"]);
    }
    t.msgs = fields["msgs"] == "-" ? "" : fields["msgs"];
    const std::string& flags = fields["flags"];
    // Flags are matched as substrings, so their order and separators do not matter.
    t.pec = flags.find("pec") != std::string::npos;
    t.tenbit = flags.find("tenbit") != std::string::npos;
    t.force = flags.find("force") != std::string::npos;
    t.written = *written;
    t.read = *read;
    if (fields["res"] != "ok")
    {
        // -1 means not yet resolved: a known name sets its code, a word like E200 is read as 200,
        // and anything else leaves -1.
        t.error = -1;
        for (const auto& [value, name] : errnoNames())
        {
            if (name == fields["res"])
            {
                t.error = value;
            }
        }
        if (t.error == -1 && fields["res"].size() > 1)
        {
            const auto value = number(fields["res"].substr(1));
            t.error = value ? static_cast<int>(*value) : -1;
        }
    }
    return t;
}

std::vector<Transaction> parseTransactions(const std::string& text)
{
    std::vector<Transaction> all;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        // Lines that do not parse, blank ones included, are dropped without a report.
        if (auto t = parseTransaction(line))
        {
            all.push_back(*t);
        }
    }
    return all;
}

} // namespace hwsim
