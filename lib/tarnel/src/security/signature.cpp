// SHA-256 signatures with PEM key files.
#include "ossl_handles.hpp"
#include "tarnel/log.h"
#include "tarnel/security.h"

#include <openssl/pem.h>

using namespace tarnel::security;

namespace
{

// Selects which PEM form readKey parses.
enum class KeyKind
{
    Private,
    Public
};

// Opens path through openFile, so only regular files are read, then parses PEM with no password
// callback. Gives NULL after logging when either step fails.
PkeyPtr readKey(const char* path, KeyKind kind)
{
    BioPtr file = openFile(path);
    if (!file)
    {
        // Logged for every open failure, including a null path; openFile adds its own reason for
        // refused files.
        TARNEL_LOG("Create bio new file failed.\n");
        return nullptr;
    }
    EVP_PKEY* key =
        kind == KeyKind::Private
            ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr)
            : PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr);
    if (key == nullptr)
    {
        TARNEL_LOG("Read pkey failed.\n");
    }
    return PkeyPtr(key);
}

// A null `in`, as memorySource gives for an invalid buffer, ends here with -1 before any key is
// loaded. *sig_len holds the capacity on entry and the signature length on success, as signSource
// uses it.
int signWithKeyFile(BIO* in, const char* private_key_path, uint8_t* sig,
                    size_t* sig_len)
{
    if (in == nullptr || sig == nullptr || sig_len == nullptr)
    {
        return -1;
    }
    PkeyPtr key = readKey(private_key_path, KeyKind::Private);
    if (!key)
    {
        return -1;
    }
    return signSource(in, key.get(), sig, sig_len);
}

} // namespace

extern "C" TARNEL_API int signature_data(const void* buf, int len,
                                         const char* private_key_path,
                                         uint8_t* sig, size_t* sig_len)
{
    // A negative len or a null buf with positive len gives a null source, which signWithKeyFile
    // rejects.
    BioPtr in = memorySource(buf, len);
    return signWithKeyFile(in.get(), private_key_path, sig, sig_len);
}

extern "C" TARNEL_API int signature_file(const char* path,
                                         const char* private_key_path,
                                         uint8_t* sig, size_t* sig_len)
{
    BioPtr in = fileSource(path);
    if (!in)
    {
        return -1;
    }
    return signWithKeyFile(in.get(), private_key_path, sig, sig_len);
}

// Takes ownership of `in` and frees it on every return. *valid is 1 only when
// EVP_DigestVerifyFinal returns 1, and 0 for a mismatched or malformed signature. The return is -1
// only when setup or reading fails, and *valid is then left untouched.
extern "C" TARNEL_API int
    verify_signature_inner(BIO* in, const char* public_key_path,
                           const uint8_t* sig, unsigned sig_len, uint8_t* valid)
{
    // Ownership is adopted before any check, so an early return for a null sig or valid still
    // frees the source.
    BioPtr source(in);
    if (!source || sig == nullptr || valid == nullptr)
    {
        return -1;
    }
    PkeyPtr key = readKey(public_key_path, KeyKind::Public);
    if (!key)
    {
        return -1;
    }
    MdCtxPtr ctx = startSha256(key.get(), true);
    if (!ctx)
    {
        return -1;
    }
    if (!feedVerify(source.get(), ctx.get()))
    {
        TARNEL_LOG("Read data failed.\n");
        return -1;
    }
    *valid = EVP_DigestVerifyFinal(ctx.get(), sig, sig_len) == 1 ? 1 : 0;
    return 0;
}

extern "C" TARNEL_API int
    verify_signature_data(const void* buf, int len, const char* public_key_path,
                          const uint8_t* sig, unsigned sig_len, uint8_t* valid)
{
    // release passes ownership to verify_signature_inner. An invalid buffer arrives there as a
    // null source and yields -1.
    return verify_signature_inner(memorySource(buf, len).release(),
                                  public_key_path, sig, sig_len, valid);
}

extern "C" TARNEL_API int
    verify_signature_file(const char* path, const char* public_key_path,
                          const uint8_t* sig, unsigned sig_len, uint8_t* valid)
{
    BioPtr in = fileSource(path);
    if (!in)
    {
        return -1;
    }
    // Released only after the null check, so verify_signature_inner frees the file source.
    return verify_signature_inner(in.release(), public_key_path, sig, sig_len,
                                  valid);
}
