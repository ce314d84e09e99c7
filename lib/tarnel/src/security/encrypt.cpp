// The AES-256-CBC envelope (sealing side) and random bytes.
#include "ossl_handles.hpp"
#include "tarnel/log.h"
#include "tarnel/root_path.h"
#include "tarnel/security.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

using namespace tarnel::security;

namespace
{

// AES block length in bytes, used both as the IV length and for the padding estimate below. A full
// padding block is always counted, so len 20 needs (20+16)/16*16 = 32 cipher bytes and len 32
// needs 48.
constexpr unsigned kBlock = 16;
// The IV is written at out[4..19], right after the 4-byte version word. The ciphertext itself
// starts at TARNEL_ENVELOPE_HEADER.
constexpr unsigned kVectorOffset = 4;

} // namespace

// Fills buf with n bytes read from /dev/random, found under rootPath. Returns 0 only when all n
// bytes arrive; otherwise returns -1 with buf zeroed. With n 0 the device is still opened, and the
// call succeeds if it opens.
extern "C" TARNEL_API int generate_random(uint8_t* buf, unsigned n)
{
    if (buf == nullptr)
    {
        return -1;
    }
    // Zeroed first so that an open failure leaves no stale bytes in buf.
    std::memset(buf, 0, n);
    const std::string path = tarnel::rootPath("/dev/random");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        TARNEL_LOG("Open %s failed.\n", path.c_str());
        return -1;
    }
    unsigned got = 0;
    while (got < n)
    {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
        {
            continue;
        }
        // End of file (0) or any error other than EINTR stops the loop; a short count is caught
        // below.
        if (r <= 0)
        {
            break;
        }
        got += static_cast<unsigned>(r);
    }
    close(fd);
    if (got != n)
    {
        TARNEL_LOG("Data not enough [%u, %u].\n", got, n);
        // Bytes from a partial read are wiped before reporting failure.
        OPENSSL_cleanse(buf, n);
        return -1;
    }
    return 0;
}

// Builds the envelope: the version word, a fresh random IV, then the AES-256-CBC ciphertext.
// *out_len holds the capacity on entry and the written length on success. On failure out may hold
// part of the envelope, and *out_len is left as it was.
extern "C" TARNEL_API int encrypt_data(const uint8_t key[32], const uint8_t* in,
                                       unsigned len, uint8_t* out,
                                       unsigned* out_len)
{
    if (key == nullptr || (in == nullptr && len > 0) || out == nullptr ||
        out_len == nullptr)
    {
        return -1;
    }
    const unsigned long need =
        (static_cast<unsigned long>(len) + kBlock) / kBlock * kBlock +
        TARNEL_ENVELOPE_HEADER;
    if (need > *out_len)
    {
        TARNEL_LOG("Cipher data buffer too small [%u, %lu].\n", *out_len, need);
        return -1;
    }

    const uint32_t version = TARNEL_ENVELOPE_VERSION;
    for (unsigned i = 0; i < 4; ++i)
    {
        // The version is stored least significant byte first.
        out[i] = static_cast<uint8_t>(version >> (8 * i));
    }
    uint8_t* iv = out + kVectorOffset;
    // The IV is generated in place, so the envelope carries the exact IV the cipher is initialised
    // with.
    if (generate_random(iv, kBlock) != 0)
    {
        TARNEL_LOG("Generate iv failed.\n");
        return -1;
    }

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
    {
        TARNEL_LOG("Create ctx failed.\n");
        return -1;
    }
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
    {
        TARNEL_LOG("Encrypt init failed.\n");
        return -1;
    }
    uint8_t* cipher = out + TARNEL_ENVELOPE_HEADER;
    int n = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipher, &n, in, static_cast<int>(len)) !=
        1)
    {
        TARNEL_LOG("Encrypt update failed.\n");
        return -1;
    }
    int tail = 0;
    // Final writes the padding block right after the n bytes produced by Update.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + n, &tail) != 1)
    {
        TARNEL_LOG("Encrypt final failed.\n");
        return -1;
    }
    *out_len = TARNEL_ENVELOPE_HEADER + static_cast<unsigned>(n + tail);
    return 0;
}
