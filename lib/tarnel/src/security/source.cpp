// Data sources shared by the security functions: the caller's buffer, a
// file streamed in pieces.
#include "ossl_handles.hpp"
#include "tarnel/log.h"
#include "tarnel/read_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cstdio>
#include <string>

namespace tarnel::security
{

namespace
{

// Logs why `path` was refused, unless it could not be opened at all (the
// caller's own line tells that).
void logRefusal(const std::string& path, const tarnel::FileText& file)
{
    // A file that could not be opened at all is not logged here, because the caller's "Open %s
    // failed." line already reports it.
    if (file.status != tarnel::FileText::Status::cannotOpen)
    {
        TARNEL_LOG("File %s refused: %s.\n", path.c_str(), file.reason.c_str());
    }
}

// Pushes every byte of `in` through `update` (EVP_DigestSignUpdate or EVP_DigestVerifyUpdate) in
// 1024-byte pieces. Gives false as soon as an update fails. The source is consumed, so it cannot
// be fed twice.
template <typename Update>
bool feed(BIO* in, EVP_MD_CTX* ctx, Update update)
{
    unsigned char piece[1024];
    for (;;)
    {
        // After this read, a zero return or a source reporting EOF counts as the end. A negative
        // return while not at EOF counts as a read failure.
        int n = BIO_read(in, piece, sizeof(piece));
        if (n > 0)
        {
            if (update(ctx, piece, static_cast<std::size_t>(n)) != 1)
            {
                return false;
            }
            continue;
        }
        // End of data, or a source that failed part-way.
        return BIO_eof(in) == 1 || n == 0;
    }
}

} // namespace

// Wraps the caller's bytes in a read-only memory BIO without copying them, so buf must outlive the
// returned source.
BioPtr memorySource(const void* buf, int len)
{
    if (len < 0 || (buf == nullptr && len > 0))
    {
        TARNEL_LOG("Invalid data buffer.\n");
        return nullptr;
    }
    // With len 0 the BIO points at this static byte, so a null buf with zero length still gives a
    // valid empty source.
    static const char empty = 0;
    return BioPtr(BIO_new_mem_buf(len == 0 ? &empty : buf, len));
}

// openRegularFile supplies the descriptor, and the BIO closes it when freed (BIO_CLOSE).
BioPtr openFile(const char* path)
{
    if (path == nullptr)
    {
        return nullptr;
    }
    tarnel::UniqueFd fd;
    const tarnel::FileText opened = tarnel::openRegularFile(path, fd);
    if (!opened.ok())
    {
        logRefusal(path, opened);
        return nullptr;
    }
    BioPtr source(BIO_new_fd(fd.get(), BIO_CLOSE));
    if (source)
    {
        // The descriptor leaves UniqueFd only once the BIO owns it. If BIO_new_fd fails, UniqueFd
        // still closes it.
        fd.release();
    }
    return source;
}

BioPtr fileSource(const char* path)
{
    BioPtr source = openFile(path);
    if (!source)
    {
        TARNEL_LOG("Open %s failed.\n", path == nullptr ? "(null)" : path);
    }
    return source;
}

// Prepares one SHA-256 context for signing or for verifying with the same key. Any init failure is
// logged and gives NULL, so callers only check for null.
MdCtxPtr startSha256(EVP_PKEY* key, bool verify)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        TARNEL_LOG("Get md ctx failed.\n");
        return nullptr;
    }
    int rc = verify ? EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(),
                                           nullptr, key)
                    : EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(),
                                         nullptr, key);
    if (rc != 1)
    {
        TARNEL_LOG("Disgest signature init failed.\n");
        return nullptr;
    }
    return ctx;
}

int signSource(BIO* in, EVP_PKEY* key, std::uint8_t* out, std::size_t* outLen)
{
    MdCtxPtr ctx = startSha256(key, false);
    if (!ctx)
    {
        return -1;
    }
    // Feeding stops at the first failure, and EVP_DigestSignFinal then is not reached. Both kinds
    // of failure share the one log line below.
    if (!feed(in, ctx.get(), EVP_DigestSignUpdate) ||
        EVP_DigestSignFinal(ctx.get(), out, outLen) != 1)
    {
        TARNEL_LOG("Disgest signature failed.\n");
        return -1;
    }
    return 0;
}

bool feedVerify(BIO* in, EVP_MD_CTX* ctx)
{
    return feed(in, ctx, EVP_DigestVerifyUpdate);
}

} // namespace tarnel::security
