// AES-128-CBC with PKCS#7 padding, the cipher text carried as Base64.
#include "base64.hpp"
#include "tarnelplus/aes.hpp"

#include <string.h>
#include <string>

namespace tarnel::security
{

namespace
{

// The AES block size in bytes. It is also passed to MakeKey as both the key length and the IV
// length.
constexpr unsigned kBlock = 16;

// Clears a text's bytes before it is released.
struct WipedString
{
    std::string text;
    ~WipedString()
    {
        explicit_bzero(text.data(), text.size());
    }
};

} // namespace

std::string ecryptionAESCBC128(const std::string& plain, char const* key,
                               char const* iv)
{
    if (key == nullptr)
    {
        return {};
    }
    // Padding always adds 1 to 16 bytes. A 20-byte text gives padded 32 and pad 12, while a
    // 32-byte text gets a whole extra block (padded 48, pad 16).
    const std::size_t padded = (plain.size() / kBlock + 1) * kBlock;
    const char pad = static_cast<char>(padded - plain.size());
    WipedString buffer{plain};
    buffer.text.append(padded - plain.size(), pad);

    std::string cipher(padded, '\0');
    AES aes;
    aes.MakeKey(key, iv, kBlock, kBlock);
    aes.Encrypt(buffer.text.data(), cipher.data(),
                static_cast<unsigned>(padded), AES::CBC);
    return base64Encode(cipher);
}

std::string decryptionAESCBC128(const std::string& encoded, char const* key,
                                char const* iv)
{
    std::string cipher = base64Decode(encoded);
    // Base64 decoding stops at foreign characters, so a cut text usually leaves a length that is
    // not a multiple of 16. That case, and an empty result, return an empty string.
    if (key == nullptr || cipher.empty() || cipher.size() % kBlock != 0)
    {
        return {};
    }
    WipedString plain{std::string(cipher.size(), '\0')};
    AES aes;
    aes.MakeKey(key, iv, kBlock, kBlock);
    aes.Decrypt(cipher.data(), plain.text.data(),
                static_cast<unsigned>(cipher.size()), AES::CBC);

    auto& bytes = plain.text;
    const auto pad = static_cast<unsigned char>(bytes.back());
    // Only a last byte between 1 and 16 is treated as padding. Any other value keeps all the
    // decrypted bytes instead of failing.
    if (pad >= 1 && pad <= kBlock && pad <= bytes.size())
    {
        for (std::size_t i = bytes.size() - pad; i < bytes.size(); ++i)
        {
            if (static_cast<unsigned char>(bytes[i]) != pad)
            {
                return {};
            }
        }
        bytes.resize(bytes.size() - pad);
    }
    // Building the result from c_str() ends it at the first zero byte, so a text holding a NUL
    // comes back shortened.
    return std::string(bytes.c_str());
}

} // namespace tarnel::security
