// Replacing a file's content through a synced temporary file and rename.
#include "tarnel/file_replace.hpp"

#include "tarnel/log.h"
#include "tarnel/temp_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel
{

namespace
{

std::string directoryOf(const std::string& path)
{
    std::string copy = path;
    return dirname(copy.data());
}

// The file a write to `path` must replace: the end of its chain of symbolic
// links, also when that file does not exist yet.
std::string finalTarget(const char* path)
{
    constexpr int maxLinks = 40;
    std::string current = path;
    for (int depth = 0; depth < maxLinks; ++depth)
    {
        struct stat st
        {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            return current;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), target, sizeof(target));
        if (n <= 0 || static_cast<size_t>(n) >= sizeof(target))
        {
            return current;
        }
        const std::string link(target, static_cast<size_t>(n));
        current =
            link.front() == '/' ? link : directoryOf(current) + "/" + link;
    }
    return current;
}

void syncDirectory(const std::string& dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool replaceFile(const char* path, std::string_view content)
{
    const std::string target = finalTarget(path);
    std::string tmpPath;
    UniqueFd owned = createTempBeside(target, tmpPath);
    const int fd = owned.get();
    if (!owned)
    {
        TARNEL_LOG("Unable to open file %s\n", path);
        return false;
    }
    struct stat old
    {};
    // The temporary is made 0600; a new file is 0644.
    fchmod(fd, stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                   ? old.st_mode & 07777
                   : 0644);
    const char* step = nullptr;
    if (!writeAll(fd, content))
    {
        step = "Write";
    }
    else if (fsync(fd) < 0)
    {
        step = "Sync";
    }
    int err = errno;
    // Renamed while still open (and locked), so that no other writer takes
    // it for one left behind.
    if (step == nullptr && rename(tmpPath.c_str(), target.c_str()) < 0)
    {
        step = "Replace";
        err = errno;
    }
    if (step != nullptr)
    {
        TARNEL_LOG("%s file %s failed, it is left unchanged. "
                   "%s\n",
                   step, path, strerror(err));
        unlink(tmpPath.c_str());
        return false;
    }
    // The content is synced and in place; a failing close loses nothing.
    owned.reset();
    syncDirectory(directoryOf(target));
    return true;
}

} // namespace tarnel
