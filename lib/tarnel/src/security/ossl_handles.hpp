// Owning handles of the OpenSSL objects the security functions use, and the
// helpers they share.
#pragma once

#include <cstdint>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <string>

namespace tarnel::security
{

struct BioFree
{
    void operator()(BIO* b) const
    {
        BIO_free_all(b);
    }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const
    {
        EVP_PKEY_free(k);
    }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const
    {
        EVP_MD_CTX_free(c);
    }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const
    {
        EVP_CIPHER_CTX_free(c);
    }
};

using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A memory source over the caller's buffer (NULL for a negative length).
BioPtr memorySource(const void* buf, int len);

// A source over the regular file at `path`, read in pieces as it is fed,
// whatever its size; NULL when it cannot be opened or is no regular file
// (lib/common's tarnel::openRegularFile: a FIFO is never waited on, a
// device never read without end). Anything but a file that cannot be
// opened is logged with its reason ("File %s refused: %s."); the caller
// logs its own line.
BioPtr openFile(const char* path);

// openFile for a file to sign, verify or digest: "Open %s failed." is
// logged when it gives NULL.
BioPtr fileSource(const char* path);

// A SHA-256 sign (or verify) context on `key`; logs and gives NULL on
// failure.
MdCtxPtr startSha256(EVP_PKEY* key, bool verify);

// Feeds everything `in` yields to a verify context in 1024-byte pieces;
// false when a piece cannot be added or the source fails.
bool feedVerify(BIO* in, EVP_MD_CTX* ctx);

// Signs everything `in` yields with `key` (a private key or an HMAC key);
// `*outLen` holds the capacity on entry and the length on success.
int signSource(BIO* in, EVP_PKEY* key, std::uint8_t* out, std::size_t* outLen);

// HMAC-SHA256 of a source under `key` (NULL: the default key).
int digestSource(const char* key, BIO* in, std::uint8_t* mac,
                 std::size_t* macLen);

} // namespace tarnel::security
