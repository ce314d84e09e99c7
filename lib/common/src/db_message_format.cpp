/*
 * Formats a message into a fixed buffer of `size` bytes, always ended with NUL, and returns the
 * bytes written before it. BoundedText copies through tarnel_copy_text_field, so a cut never
 * splits a UTF-8 character. After the first cut, every later append is dropped, so the output is a
 * clean prefix of the full text.
 */
#include "tarnel/db_message_format.hpp"

#include "tarnel/dbus_text.h"

#include <cstring>

namespace tarnel::db
{

namespace
{

// Appends to a bounded buffer; remembers when something did not fit.
class BoundedText
{
public:
    // room_ is size - 1, leaving a byte for the terminator. It would wrap for size 0, which both
    // callers reject first.
    BoundedText(char* out, std::size_t size) : out_(out), room_(size - 1)
    {}

    void append(std::string_view text)
    {
        if (full_ || text.empty())
        {
            return; // an empty view may have no data at all
        }
        // Cuts before a character that does not fit whole.
        const std::size_t copied = tarnel_copy_text_field(
            out_ + used_, room_ - used_ + 1, text.data(), text.size());
        used_ += copied;
        // A short copy means the text was cut. Setting full_ stops later pieces from being glued
        // on after the gap.
        full_ = copied < text.size();
    }

    std::size_t finish()
    {
        out_[used_] = '\0';
        return used_;
    }

private:
    char* out_;
    std::size_t room_;
    std::size_t used_ = 0;
    bool full_ = false;
};

} // namespace

std::size_t formatMessage(char* out, std::size_t size, std::string_view format,
                          std::span<const std::string_view> args)
{
    if (out == nullptr || size == 0)
    {
        return 0;
    }
    BoundedText text(out, size);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size())
    {
        std::size_t pct = format.find('%', i);
        // A '%' that ends the format has no conversion letter and is copied as plain text.
        if (pct == std::string_view::npos || pct + 1 >= format.size())
        {
            text.append(format.substr(i));
            break;
        }
        text.append(format.substr(i, pct - i));
        char conv = format[pct + 1];
        if (conv == '%')
        {
            text.append("%");
        }
        else if (conv == 's' && next < args.size())
        {
            text.append(args[next++]);
        }
        else
        {
            // Any other conversion, or an "%s" with no argument left, is copied as written. For
            // example, "a %s b %d" with args {"x"} gives "a x b %d".
            text.append(format.substr(pct, 2));
        }
        i = pct + 2;
    }
    return text.finish();
}

std::size_t copyField(char* out, std::size_t size, std::string_view text)
{
    if (out == nullptr || size == 0)
    {
        return 0;
    }
    BoundedText bounded(out, size);
    bounded.append(text);
    return bounded.finish();
}

std::string_view fieldText(const char* field, std::size_t size)
{
    // strnlen stops at `size`, so a field that fills its array with no NUL is still read within
    // bounds.
    return std::string_view(field, strnlen(field, size));
}

} // namespace tarnel::db
