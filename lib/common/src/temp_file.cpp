// Temporary files beside a target, locked while their writer lives
// (tarnel/temp_file.hpp).
#include "tarnel/temp_file.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel
{

namespace
{

constexpr std::string_view marker = ".tmp.";

bool allDigits(std::string_view text)
{
    if (text.empty())
    {
        return false;
    }
    for (char c : text)
    {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
        {
            return false;
        }
    }
    return true;
}

// True for "<base>.tmp.<digits>.<digits>".
bool isTemporaryOf(std::string_view name, std::string_view base)
{
    if (name.size() <= base.size() + marker.size() ||
        name.substr(0, base.size()) != base ||
        name.substr(base.size(), marker.size()) != marker)
    {
        return false;
    }
    std::string_view rest = name.substr(base.size() + marker.size());
    std::size_t dot = rest.find('.');
    return dot != std::string_view::npos && allDigits(rest.substr(0, dot)) &&
           allDigits(rest.substr(dot + 1));
}

int flockRetrying(int fd, int operation)
{
    int r = 0;
    do
    {
        r = flock(fd, operation);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Removes `name` in `dir` (`dirPath` + name) when it is a regular file
// or a directory that nobody holds locked. Nothing else is opened.
void removeIfAbandoned(int dir, const std::string& dirPath, const char* name)
{
    struct stat named
    {};
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(named.st_mode) || S_ISDIR(named.st_mode)))
    {
        return;
    }
    UniqueFd fd(
        openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held
    {};
    // Locked by us, the file is no writer's: remove it if the name still
    // leads to it.
    if (!fd || fstat(fd.get(), &held) != 0 ||
        flockRetrying(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    {
        return;
    }
    if (S_ISDIR(held.st_mode))
    {
        std::error_code ignored;
        std::filesystem::remove_all(dirPath + name, ignored);
    }
    else
    {
        unlinkat(dir, name, 0);
    }
}

} // namespace

void removeStaleTemporaries(const std::string& target)
{
    const int savedErrno = errno;
    const std::size_t slash = target.rfind('/');
    // The directory as a prefix of its entries' paths ("" for the
    // current one).
    const std::string dirPath =
        slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = opendir(dirPath.empty() ? "." : dirPath.c_str());
    if (dir != nullptr)
    {
        while (const dirent* entry = readdir(dir))
        {
            if (isTemporaryOf(entry->d_name, base))
            {
                removeIfAbandoned(dirfd(dir), dirPath, entry->d_name);
            }
        }
        closedir(dir);
    }
    errno = savedErrno;
}

namespace
{

// Removes stale temporaries of `target`, then makes a new one with `make`
// (which creates the name exclusively and opens it, or gives -1 with
// errno, EEXIST when the name is taken) and locks it.
UniqueFd createLocked(const std::string& target, std::string& tmpPath,
                      const std::function<int(const char*)>& make)
{
    static std::atomic<unsigned> counter{0};
    removeStaleTemporaries(target);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        tmpPath = target + std::string(marker) + std::to_string(getpid()) +
                  "." + std::to_string(counter++);
        UniqueFd fd(make(tmpPath.c_str()));
        if (!fd)
        {
            if (errno == EEXIST)
            {
                continue;
            }
            return fd;
        }
        // A sweep of another writer may take the new name between its
        // creation and the lock: then it has no name any more, try anew.
        struct stat st
        {};
        if (flockRetrying(fd.get(), LOCK_EX) < 0 || fstat(fd.get(), &st) < 0)
        {
            const int err = errno;
            fd.reset();
            std::error_code ignored;
            std::filesystem::remove_all(tmpPath, ignored);
            errno = err;
            return fd;
        }
        if (st.st_nlink == 0)
        {
            continue;
        }
        return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

} // namespace

UniqueFd createTempBeside(const std::string& target, std::string& tmpPath)
{
    return createLocked(target, tmpPath, [](const char* path) {
        return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    });
}

UniqueFd createTempDirBeside(const std::string& target, std::string& tmpPath)
{
    return createLocked(target, tmpPath, [](const char* path) {
        if (mkdir(path, 0755) != 0)
        {
            return -1;
        }
        const int fd =
            open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
        {
            // Swept away between creation and opening: try another name.
            errno = EEXIST;
        }
        return fd;
    });
}

UniqueFd holdAsWriter(const std::string& path)
{
    UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && flockRetrying(fd.get(), LOCK_EX) < 0)
    {
        fd.reset();
    }
    return fd;
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty())
    {
        ssize_t n = write(fd, content.data(), content.size());
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace tarnel
