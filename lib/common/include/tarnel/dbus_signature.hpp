// A D-Bus signature split into its complete types ("a{sv}i(ss)" into
// "a{sv}", "i", "(ss)"), checked as the bus checks one: a dictionary key
// of a basic type, no empty structure, at most 64 levels of nesting. For
// code that builds messages of a signature it learns at run time (the
// platform stand-ins, the test bench's bus callers).
#pragma once

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::sd
{

// A signature that is no sequence of complete types.
class SignatureError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

namespace detail
{

inline bool isBasicType(char c)
{
    return c != '\0' && std::strchr("ybnqiuxtdsogh", c) != nullptr;
}

// The length of the complete type starting at `pos` of `sig`.
inline std::size_t typeLength(std::string_view sig, std::size_t pos,
                              unsigned depth = 0)
{
    const auto whole = [sig] { return std::string(sig); };
    if (depth > 64)
    {
        throw SignatureError("signature nests too deep: " + whole());
    }
    if (pos >= sig.size())
    {
        throw SignatureError("incomplete signature: " + whole());
    }
    const char c = sig[pos];
    if (isBasicType(c) || c == 'v')
    {
        return 1;
    }
    if (c == 'a')
    {
        if (pos + 1 < sig.size() && sig[pos + 1] == '{')
        {
            std::size_t p = pos + 2;
            if (p >= sig.size() || !isBasicType(sig[p]))
            {
                throw SignatureError("dict key must be a basic type: " +
                                     whole());
            }
            p += 1;
            p += typeLength(sig, p, depth + 1);
            if (p >= sig.size() || sig[p] != '}')
            {
                throw SignatureError("unterminated dict entry: " + whole());
            }
            return p + 1 - pos;
        }
        return 1 + typeLength(sig, pos + 1, depth + 1);
    }
    if (c == '(')
    {
        std::size_t p = pos + 1;
        if (p < sig.size() && sig[p] == ')')
        {
            throw SignatureError("empty struct: " + whole());
        }
        while (p < sig.size() && sig[p] != ')')
        {
            p += typeLength(sig, p, depth + 1);
        }
        if (p >= sig.size())
        {
            throw SignatureError("unterminated struct: " + whole());
        }
        return p + 1 - pos;
    }
    throw SignatureError("bad type code '" + std::string(1, c) +
                         "' in signature: " + whole());
}

} // namespace detail

// The complete types of `signature` in order; throws SignatureError when
// it is malformed.
inline std::vector<std::string> splitSignature(std::string_view signature)
{
    std::vector<std::string> types;
    std::size_t pos = 0;
    while (pos < signature.size())
    {
        const std::size_t length = detail::typeLength(signature, pos);
        types.emplace_back(signature.substr(pos, length));
        pos += length;
    }
    return types;
}

} // namespace tarnel::sd
