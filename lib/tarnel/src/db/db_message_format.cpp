#include "db_message_format.h"

#include <cstring>

namespace tarnel::db
{

namespace
{

// Appends to a bounded buffer; remembers when something did not fit.
class BoundedText
{
public:
    BoundedText(char* out, std::size_t size) : out_(out), room_(size - 1)
    {}

    void append(std::string_view text)
    {
        if (full_)
        {
            return;
        }
        if (text.size() > room_ - used_)
        {
            text = cutToCharacter(text, room_ - used_);
            full_ = true;
        }
        if (text.empty())
        {
            return; // an empty view may have no data at all
        }
        std::memcpy(out_ + used_, text.data(), text.size());
        used_ += text.size();
    }

    std::size_t finish()
    {
        out_[used_] = '\0';
        return used_;
    }

private:
    // The longest prefix of at most `limit` bytes that does not end inside
    // a UTF-8 sequence.
    static std::string_view cutToCharacter(std::string_view text,
                                           std::size_t limit)
    {
        // text[limit] is the first byte left out; when it continues a
        // character, that character is left out whole.
        std::size_t end = limit;
        while (end > 0 && isContinuation(text[end]))
        {
            --end;
        }
        return text.substr(0, end);
    }

    static bool isContinuation(char c)
    {
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    }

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
    return std::string_view(field, strnlen(field, size));
}

} // namespace tarnel::db
