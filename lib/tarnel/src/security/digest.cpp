// HMAC-SHA256 digests under a caller key or the configured default key.
#include "ossl_handles.hpp"
#include "tarnel/log.h"
#include "tarnel/root_path.h"
#include "tarnel/security.h"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNEL_HMAC_DEFAULT_KEY
#error "TARNEL_HMAC_DEFAULT_KEY must be set by the build"
#endif

using namespace tarnel::security;

namespace
{

constexpr const char* kDefaultKeyFile = "/etc/default/tarnel/hmac_key";

// A key text that wipes itself.
struct KeyText
{
    std::string text;
    ~KeyText()
    {
        OPENSSL_cleanse(text.data(), text.size());
    }
};

// The first line of the file open at `fd`, whatever its length, read up to
// its end (CR or LF) or the end of the file; nullopt on a read error.
std::optional<KeyText> firstLine(int fd)
{
    KeyText line;
    char piece[256];
    for (;;)
    {
        const ssize_t n = read(fd, piece, sizeof(piece));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            OPENSSL_cleanse(piece, sizeof(piece));
            return std::nullopt;
        }
        const std::string_view got(piece, static_cast<std::size_t>(n));
        const std::size_t end = got.find_first_of("\r\n");
        line.text.append(got.substr(0, end));
        OPENSSL_cleanse(piece, sizeof(piece));
        if (n == 0 || end != std::string_view::npos)
        {
            return line;
        }
    }
}

// The default key: the first line of the key file when it exists (it must
// be a regular file owned by root and closed to group and others), else the
// build's default. nullopt when the file exists but is not fit for a key.
std::optional<KeyText> defaultKey()
{
    const std::string path = tarnel::rootPath(kDefaultKeyFile);
    // O_NONBLOCK: a FIFO at the path is refused below, not waited on.
    tarnel::UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
    {
        if (errno == ENOENT)
        {
            return KeyText{TARNEL_HMAC_DEFAULT_KEY};
        }
        TARNEL_LOG("Open %s failed.\n", path.c_str());
        return std::nullopt;
    }
    struct stat st
    {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 077) != 0)
    {
        TARNEL_LOG("Key file %s is not root-only.\n", path.c_str());
        return std::nullopt;
    }
    std::optional<KeyText> line = firstLine(fd.get());
    fd.reset();
    if (!line || line->text.empty() ||
        line->text.find('\0') != std::string::npos)
    {
        TARNEL_LOG("Key file %s has no usable key.\n", path.c_str());
        return std::nullopt;
    }
    return line;
}

PkeyPtr makeHmacKey(const char* key)
{
    std::optional<KeyText> fallback;
    if (key == nullptr)
    {
        fallback = defaultKey();
        if (!fallback)
        {
            return nullptr;
        }
        key = fallback->text.c_str();
    }
    return PkeyPtr(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_HMAC, nullptr, reinterpret_cast<const unsigned char*>(key),
        std::strlen(key)));
}

int verifyAgainst(const uint8_t* computed, std::size_t computedLen,
                  const uint8_t* mac, unsigned mac_len, uint8_t* equal)
{
    if (computedLen != mac_len)
    {
        TARNEL_LOG("Digest length not equ.\n");
        return -1;
    }
    *equal = CRYPTO_memcmp(computed, mac, computedLen) == 0 ? 1 : 0;
    return 0;
}

} // namespace

namespace tarnel::security
{

int digestSource(const char* key, BIO* in, std::uint8_t* mac,
                 std::size_t* macLen)
{
    if (in == nullptr || mac == nullptr || macLen == nullptr)
    {
        return -1;
    }
    PkeyPtr hmacKey = makeHmacKey(key);
    if (!hmacKey)
    {
        TARNEL_LOG("Make hmac key failed.\n");
        return -1;
    }
    return signSource(in, hmacKey.get(), mac, macLen);
}

} // namespace tarnel::security

extern "C" TARNEL_API int digest_data(const char* key, const void* buf, int len,
                                      uint8_t* mac, size_t* mac_len)
{
    BioPtr in = memorySource(buf, len);
    return digestSource(key, in.get(), mac, mac_len);
}

extern "C" TARNEL_API int digest_file(const char* key, const char* path,
                                      uint8_t* mac, size_t* mac_len)
{
    BioPtr in = fileSource(path);
    if (!in)
    {
        return -1;
    }
    return digestSource(key, in.get(), mac, mac_len);
}

extern "C" TARNEL_API int verify_digest_data(const char* key, const void* buf,
                                             int len, const uint8_t* mac,
                                             unsigned mac_len, uint8_t* equal)
{
    if (mac == nullptr || equal == nullptr)
    {
        return -1;
    }
    uint8_t computed[256];
    size_t computedLen = sizeof(computed);
    if (digest_data(key, buf, len, computed, &computedLen) != 0)
    {
        TARNEL_LOG("Digest data failed.\n");
        return -1;
    }
    return verifyAgainst(computed, computedLen, mac, mac_len, equal);
}

extern "C" TARNEL_API int verify_digest_file(const char* key, const char* path,
                                             const uint8_t* mac,
                                             unsigned mac_len, uint8_t* equal)
{
    if (mac == nullptr || equal == nullptr)
    {
        return -1;
    }
    uint8_t computed[256];
    size_t computedLen = sizeof(computed);
    if (digest_file(key, path, computed, &computedLen) != 0)
    {
        TARNEL_LOG("Digest data failed.\n");
        return -1;
    }
    return verifyAgainst(computed, computedLen, mac, mac_len, equal);
}
