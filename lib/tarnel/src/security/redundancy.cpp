// File redundancy: a backup copy plus a digest file for each copy, and the
// check that repairs whichever copy no longer matches its digest.
#include "ossl_handles.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log.h"
#include "tarnel/security.h"

#include <array>
#include <cstdio>
#include <openssl/crypto.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

using namespace tarnel::security;

namespace
{

constexpr std::size_t kMacLength = 32;
using Mac = std::array<std::uint8_t, kMacLength>;

std::string backupName(const char* path, const char* backup_path)
{
    return backup_path != nullptr ? std::string(backup_path)
                                  : std::string(path) + ".bak";
}

std::string digestName(const std::string& path)
{
    return path + ".dgst";
}

// Logs why replacing `path` failed.
void logReplaceFailure(const std::string& path,
                       const tarnel::ReplaceOutcome& outcome)
{
    if (outcome.failed == tarnel::ReplaceStep::target ||
        outcome.failed == tarnel::ReplaceStep::create)
    {
        TARNEL_LOG("Open %s failed.\n", path.c_str());
    }
    else
    {
        TARNEL_LOG("Write %s failed.\n", path.c_str());
    }
}

// The options of every file written here: a new file gets `mode`.
tarnel::ReplaceOptions withNewFileMode(mode_t mode)
{
    tarnel::ReplaceOptions options;
    options.newFileMode = mode;
    return options;
}

// Replaces `path` with `data` (lib/common's one way: never truncated in
// place, never written through a link onto something that is no regular
// file); a new file gets `mode`.
bool writeWholeFile(const std::string& path, std::string_view data,
                    mode_t mode = 0644)
{
    const auto outcome =
        tarnel::replaceFileContent(path, data, withNewFileMode(mode));
    if (!outcome)
    {
        logReplaceFailure(path, outcome);
    }
    return static_cast<bool>(outcome);
}

// The permission bits of `path`, 0644 when it cannot be looked at.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
}

// Copies `from` over `to` in pieces, whatever its size, as the other
// security functions read their files. Nothing is replaced when the source
// cannot be opened or read to its end. A new copy is no more open to
// others than its source.
void copyFile(const std::string& from, const std::string& to)
{
    BioPtr in = openFile(from.c_str());
    if (!in)
    {
        TARNEL_LOG("Read %s failed.\n", from.c_str());
        return;
    }
    tarnel::FileReplacement out(to, withNewFileMode(modeOf(from)));
    char piece[65536];
    for (;;)
    {
        const int n = BIO_read(in.get(), piece, sizeof(piece));
        if (n == 0)
        {
            break;
        }
        if (n < 0)
        {
            TARNEL_LOG("Read %s failed.\n", from.c_str());
            return; // the temporary goes with `out`
        }
        if (!out.write(std::string_view(piece, static_cast<std::size_t>(n))))
        {
            break; // commit() answers the failure
        }
    }
    if (const auto outcome = out.commit(); !outcome)
    {
        logReplaceFailure(to, outcome);
    }
}

std::optional<Mac> computeDigest(const std::string& path)
{
    Mac mac{};
    std::size_t len = mac.size();
    if (digest_file(nullptr, path.c_str(), mac.data(), &len) != 0 ||
        len != kMacLength)
    {
        return std::nullopt;
    }
    return mac;
}

void writeDigest(const std::string& path)
{
    std::optional<Mac> mac = computeDigest(path);
    if (mac)
    {
        writeWholeFile(
            digestName(path),
            std::string_view(reinterpret_cast<const char*>(mac->data()),
                             mac->size()),
            modeOf(path));
    }
}

// The first 32 bytes of a digest file; nullopt when it holds fewer (an
// empty or cut digest file would match any content over the bytes it has)
// or cannot be read. What follows them is not looked at.
std::optional<Mac> readStoredDigest(const std::string& path)
{
    BioPtr in = openFile(path.c_str());
    if (!in)
    {
        return std::nullopt;
    }
    Mac mac{};
    std::size_t got = 0;
    while (got < mac.size())
    {
        const int n = BIO_read(in.get(), mac.data() + got,
                               static_cast<int>(mac.size() - got));
        if (n <= 0)
        {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return mac;
}

// A copy is good when the first 32 bytes of its digest file are the
// digest computed from its content.
struct CopyState
{
    std::optional<Mac> stored;
    bool valid = false;
};

CopyState examine(const std::string& path)
{
    CopyState state;
    state.stored = readStoredDigest(digestName(path));
    std::optional<Mac> computed = computeDigest(path);
    state.valid =
        computed && state.stored &&
        CRYPTO_memcmp(state.stored->data(), computed->data(), kMacLength) == 0;
    return state;
}

} // namespace

extern "C" TARNEL_API int redundancy_file(const char* path,
                                          const char* backup_path)
{
    if (path == nullptr)
    {
        return -1;
    }
    const std::string backup = backupName(path, backup_path);
    copyFile(path, backup);
    writeDigest(path);
    writeDigest(backup);
    return 0;
}

extern "C" TARNEL_API int redundancy_check(const char* path,
                                           const char* backup_path, int* result)
{
    if (path == nullptr || result == nullptr)
    {
        return -1;
    }
    const std::string file = path;
    const std::string backup = backupName(path, backup_path);
    const CopyState main = examine(file);
    const CopyState copy = examine(backup);

    if (main.valid && copy.valid)
    {
        *result = CRYPTO_memcmp(main.stored->data(), copy.stored->data(),
                                kMacLength) == 0
                      ? 0
                      : -1;
    }
    else if (main.valid)
    {
        copyFile(file, backup);
        copyFile(digestName(file), digestName(backup));
        *result = 1;
    }
    else if (copy.valid)
    {
        copyFile(backup, file);
        copyFile(digestName(backup), digestName(file));
        *result = 2;
    }
    else
    {
        *result = -1;
    }
    return 0;
}
