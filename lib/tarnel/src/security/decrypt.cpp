// The AES-256-CBC envelope (opening side).
#include "ossl_handles.hpp"
#include "tarnel/log.h"
#include "tarnel/security.h"

#include <cstring>
#include <openssl/crypto.h>
#include <vector>

using namespace tarnel::security;

namespace
{

constexpr unsigned kBlock = 16;
constexpr unsigned kVectorOffset = 4;

// Plain text on its way out, wiped when it goes.
struct PlainBuffer
{
    std::vector<uint8_t> bytes;
    ~PlainBuffer()
    {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

} // namespace

extern "C" TARNEL_API int decrypt_data(const uint8_t key[32], const uint8_t* in,
                                       unsigned len, uint8_t* out,
                                       unsigned* out_len)
{
    if (key == nullptr || in == nullptr || out_len == nullptr)
    {
        return -1;
    }
    if (len < TARNEL_ENVELOPE_HEADER + kBlock ||
        (len - TARNEL_ENVELOPE_HEADER) % kBlock != 0)
    {
        TARNEL_LOG("Cipher data length invalid [%u].\n", len);
        return -1;
    }

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
    {
        TARNEL_LOG("Create ctx failed.\n");
        return -1;
    }
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key,
                           in + kVectorOffset) != 1)
    {
        TARNEL_LOG("Decrypt init failed.\n");
        return -1;
    }
    const unsigned cipherLen = len - TARNEL_ENVELOPE_HEADER;
    PlainBuffer plain{std::vector<uint8_t>(cipherLen + kBlock)};
    int n = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &n,
                          in + TARNEL_ENVELOPE_HEADER,
                          static_cast<int>(cipherLen)) != 1)
    {
        TARNEL_LOG("Decrypt update failed.\n");
        return -1;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + n, &tail) != 1)
    {
        TARNEL_LOG("Decrypt update failed.\n");
        return -1;
    }
    // `out` holds len - 20 bytes, which the plain text (at least one padding
    // byte shorter) always fits; `*out_len` only receives its length. A
    // null `out` takes an empty text only.
    const unsigned plainLen = static_cast<unsigned>(n + tail);
    if (plainLen > 0)
    {
        if (out == nullptr)
        {
            return -1;
        }
        std::memcpy(out, plain.bytes.data(), plainLen);
    }
    *out_len = plainLen;
    return 0;
}
