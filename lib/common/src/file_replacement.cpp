// Replacing a file whole through a temporary file beside it
// (tarnel/file_replacement.hpp).
#include "tarnel/file_replacement.hpp"

#include "tarnel/read_file.hpp"
#include "tarnel/temp_file.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel
{

namespace
{

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to `path` replaces: the end of its chain of symbolic
// links, also when that file does not exist yet. After too many links the
// last one is answered (and refused by inspect()).
std::string finalTarget(const std::string& path)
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
        char link[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), link, sizeof(link));
        if (n <= 0 || static_cast<size_t>(n) >= sizeof(link))
        {
            return current;
        }
        const std::string next(link, static_cast<size_t>(n));
        current =
            next.front() == '/' ? next : directoryOf(current) + "/" + next;
    }
    return current;
}

// What stands at the target now.
struct Existing
{
    bool file = false; // a regular file, whose owner and mode are kept
    struct stat st
    {};
};

// The file at `target`, or the reason it must not be replaced (0 when it
// may be).
int inspect(const std::string& target, bool followLinks, Existing& existing)
{
    existing = {};
    if (lstat(target.c_str(), &existing.st) != 0)
    {
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISREG(existing.st.st_mode))
    {
        existing.file = true;
        return 0;
    }
    if (S_ISLNK(existing.st.st_mode))
    {
        // Not followed: the link itself is replaced. Followed this far, it
        // is one link too many.
        return followLinks ? ELOOP : 0;
    }
    return S_ISDIR(existing.st.st_mode) ? EISDIR : EINVAL;
}

// The process's umask as the kernel tells it, without changing it:
// setting it to read it back would let a file that another thread creates
// meanwhile be made under no mask at all. The process's own state, so the
// path is not put below a test root. A kernel that does not tell it (before
// Linux 4.7) leaves the old way.
mode_t processUmask()
{
    constexpr std::string_view field = "\nUmask:";
    const FileText status = readRegularFile("/proc/self/status", 64 * 1024);
    const auto at = status.ok() ? status.text.find(field) : std::string::npos;
    if (at != std::string::npos)
    {
        const char* first = status.text.data() + at + field.size();
        const char* last = status.text.data() + status.text.size();
        while (first != last && (*first == '\t' || *first == ' '))
        {
            ++first;
        }
        unsigned mask = 0;
        const auto [end, error] = std::from_chars(first, last, mask, 8);
        if (error == std::errc{} && (end == last || *end == '\n'))
        {
            return static_cast<mode_t>(mask & 0777);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The mode a new file gets: the one asked for, else fopen()'s.
mode_t newFileMode(const ReplaceOptions& options)
{
    if (options.newFileMode)
    {
        return *options.newFileMode & 07777;
    }
    return 0666 & ~processUmask();
}

// Whether the file that stood at the target keeps its mode in the new one:
// where links are followed, a file kept where it is; where they are not,
// only the writer's own file with no second name (a name another user
// linked to a file they may write would lend root's export that mode).
bool keepsItsMode(const Existing& existing, const ReplaceOptions& options,
                  uid_t writer)
{
    if (!existing.file || !options.keepMode)
    {
        return false;
    }
    return options.followLinks ||
           (existing.st.st_uid == writer && existing.st.st_nlink == 1);
}

void syncDirectoryOf(const std::string& path)
{
    const UniqueFd dir(
        open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
    {
        // The content is synced and in place; a failure here loses nothing.
        fsync(dir.get());
    }
}

} // namespace

FileReplacement::FileReplacement(const std::string& path,
                                 const ReplaceOptions& options) :
    options_(options),
    target_(options.followLinks ? finalTarget(path) : path)
{
    Existing existing;
    if (const int refused = inspect(target_, options_.followLinks, existing))
    {
        fail(ReplaceStep::target, refused);
        return;
    }
    if (options_.temporaryPath.empty())
    {
        fd_ = createTempBeside(target_, tmpPath_);
    }
    else
    {
        unlink(options_.temporaryPath.c_str());
        fd_ = UniqueFd(
            open(options_.temporaryPath.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        tmpPath_ = options_.temporaryPath;
    }
    if (!fd_)
    {
        const int err = errno;
        tmpPath_.clear();
        fail(ReplaceStep::create, err);
    }
}

FileReplacement::~FileReplacement()
{
    discard();
}

void FileReplacement::fail(ReplaceStep step, int error)
{
    if (outcome_)
    {
        outcome_ = {step, error};
    }
    discard();
}

void FileReplacement::discard()
{
    if (!committed_ && !tmpPath_.empty())
    {
        // Removed while still locked, so that no sweep races for it.
        unlink(tmpPath_.c_str());
    }
    fd_.reset();
}

bool FileReplacement::write(std::string_view piece)
{
    if (!outcome_ || committed_)
    {
        return false;
    }
    if (!writeAll(fd_.get(), piece))
    {
        fail(ReplaceStep::write, errno);
        return false;
    }
    return true;
}

ReplaceOutcome FileReplacement::commit()
{
    if (!outcome_ || committed_)
    {
        return outcome_;
    }
    Existing existing;
    if (const int refused = inspect(target_, options_.followLinks, existing))
    {
        fail(ReplaceStep::target, refused);
        return outcome_;
    }
    struct stat made
    {};
    if (fstat(fd_.get(), &made) != 0)
    {
        fail(ReplaceStep::owner, errno);
        return outcome_;
    }
    // A file kept where it is keeps its owner and mode. Links not followed
    // mean an output in a folder others can write: whoever made the old
    // file there must not get (or keep writing) the new one, so it is the
    // writer's, with the mode of a new file unless it was the writer's own.
    const bool keepOwner = existing.file && options_.followLinks;
    // The owner first: a change of owner clears the set-id bits.
    if (keepOwner && (existing.st.st_uid != made.st_uid ||
                      existing.st.st_gid != made.st_gid))
    {
        if (fchown(fd_.get(), existing.st.st_uid, existing.st.st_gid) != 0)
        {
            fail(ReplaceStep::owner, errno);
            return outcome_;
        }
    }
    const mode_t mode = keepsItsMode(existing, options_, made.st_uid)
                            ? existing.st.st_mode & 07777
                            : newFileMode(options_);
    if (fchmod(fd_.get(), mode) != 0)
    {
        fail(ReplaceStep::mode, errno);
        return outcome_;
    }
    if (fsync(fd_.get()) != 0)
    {
        fail(ReplaceStep::sync, errno);
        return outcome_;
    }
    // Renamed while still open (and locked), so that no other writer takes
    // it for one left behind.
    if (std::rename(tmpPath_.c_str(), target_.c_str()) != 0)
    {
        fail(ReplaceStep::rename, errno);
        return outcome_;
    }
    committed_ = true;
    fd_.reset();
    syncDirectoryOf(target_);
    return outcome_;
}

ReplaceOutcome replaceFileContent(const std::string& path,
                                  std::string_view content,
                                  const ReplaceOptions& options)
{
    FileReplacement replacement(path, options);
    replacement.write(content);
    return replacement.commit();
}

} // namespace tarnel
