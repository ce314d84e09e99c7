// The checked way to a lock folder: one name at a time, never through a
// link or folder another user put in a world-writable folder.
#include "base/folder_walk.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnel::detail
{

namespace
{

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

// One name still to walk.
struct Step
{
    std::string name;
    // Named by the caller (not by a link): made when missing, if asked.
    bool fromCaller;
    // The last name the caller gave: the folder's own name.
    bool last;
};

// Puts the names of `path` in front of `steps`.
void prependNames(std::deque<Step>& steps, const std::string& path,
                  bool fromCaller)
{
    std::vector<Step> names;
    std::size_t start = 0;
    while (start < path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        if (end > start)
        {
            names.push_back(
                {path.substr(start, end - start), fromCaller, false});
        }
        start = end + 1;
    }
    if (fromCaller && !names.empty())
    {
        names.back().last = true;
    }
    steps.insert(steps.begin(), names.begin(), names.end());
}

// Opens `name` in `dir` (O_PATH) with its status; 0 or the error number.
int openIn(int dir, const char* name, int flags, Folder& out)
{
    out.fd = UniqueFd(openat(dir, name, O_PATH | O_CLOEXEC | flags));
    if (!out.fd || fstat(out.fd.get(), &out.st) != 0)
    {
        return errno;
    }
    return 0;
}

// The text of the error number `error` (0: none), as the walk's reasons.
const char* errorText(int error)
{
    return error == 0 ? nullptr : std::strerror(error);
}

// Why the working folder open as `start` is refused, or nullptr: it, or a
// folder above it, lies in a world-writable folder and belongs to another
// user. The folders are walked up through "..", as they are.
const char* foreignAbove(const Folder& start)
{
    Folder up;
    const Folder* here = &start;
    for (;;)
    {
        Folder parent;
        if (const int error = openIn(here->fd.get(), "..", O_DIRECTORY, parent))
        {
            return errorText(error);
        }
        if (const char* reason = foreignInSharedFolder(parent.st, here->st))
        {
            return reason;
        }
        // The root is its own parent.
        if (parent.st.st_dev == here->st.st_dev &&
            parent.st.st_ino == here->st.st_ino)
        {
            return nullptr;
        }
        up = std::move(parent);
        here = &up;
    }
}

// The folders walked so far, each the one the previous holds (the first is
// the root or the working folder), and the names still to walk.
class Walk
{
public:
    explicit Walk(const WalkRules& rules) : rules_(rules)
    {}

    // Starts at the root or, for a relative path, at the working folder,
    // and queues the names of `path`.
    const char* start(const std::string& path)
    {
        chain_.clear();
        chain_.emplace_back();
        const bool absolute = !path.empty() && path.front() == '/';
        if (const int error = openIn(AT_FDCWD, absolute ? "/" : ".",
                                     O_DIRECTORY, chain_.back()))
        {
            return errorText(error);
        }
        prependNames(steps_, path, true);
        return absolute ? nullptr : foreignAbove(chain_.back());
    }

    // Walks the queued names; nullptr or why not.
    const char* run()
    {
        while (!steps_.empty())
        {
            const Step step = std::move(steps_.front());
            steps_.pop_front();
            if (step.name == ".")
            {
                continue;
            }
            if (const char* reason = step.name == ".." ? up() : down(step))
            {
                return reason;
            }
        }
        return nullptr;
    }

    Folder& reached()
    {
        return chain_.back();
    }

private:
    // "..": the folder the walk came from, or above the working folder
    // (whose folders were checked at the start).
    const char* up()
    {
        if (chain_.size() > 1)
        {
            chain_.pop_back();
            return nullptr;
        }
        Folder parent;
        const int error =
            openIn(chain_.back().fd.get(), "..", O_DIRECTORY, parent);
        if (error == 0)
        {
            chain_.back() = std::move(parent);
        }
        return errorText(error);
    }

    // One name in the folder reached: a folder is entered, a link followed,
    // each only when the rule lets it.
    const char* down(const Step& step)
    {
        const Folder& here = chain_.back();
        Folder entry;
        int error = openIn(here.fd.get(), step.name.c_str(), O_NOFOLLOW, entry);
        if (error == ENOENT && step.fromCaller && rules_.create)
        {
            // Made in the folder checked, never by a path; a failure shows
            // as the open's.
            mkdirat(here.fd.get(), step.name.c_str(), rules_.mode);
            error = openIn(here.fd.get(), step.name.c_str(), O_NOFOLLOW, entry);
        }
        if (error != 0)
        {
            return errorText(error);
        }
        const bool link = S_ISLNK(entry.st.st_mode);
        if (link && step.last && rules_.refuseLinkAtEnd)
        {
            return "A symbolic link";
        }
        if (const char* reason = foreignInSharedFolder(here.st, entry.st))
        {
            return reason;
        }
        if (link)
        {
            return follow(entry);
        }
        if (!S_ISDIR(entry.st.st_mode))
        {
            return std::strerror(ENOTDIR);
        }
        chain_.push_back(std::move(entry));
        return nullptr;
    }

    // Queues the names the link open as `link` leads to, from the root for
    // an absolute one.
    const char* follow(const Folder& link)
    {
        if (++links_ > maxLinks)
        {
            return std::strerror(ELOOP);
        }
        char target[PATH_MAX];
        const ssize_t size =
            readlinkat(link.fd.get(), "", target, sizeof(target));
        if (size < 0)
        {
            return std::strerror(errno);
        }
        if (size == 0 || static_cast<std::size_t>(size) == sizeof(target))
        {
            return std::strerror(size == 0 ? ENOENT : ENAMETOOLONG);
        }
        const std::string to(target, static_cast<std::size_t>(size));
        if (to.front() == '/')
        {
            chain_.resize(1);
            if (const int error =
                    openIn(AT_FDCWD, "/", O_DIRECTORY, chain_.front()))
            {
                return errorText(error);
            }
        }
        prependNames(steps_, to, false);
        return nullptr;
    }

    const WalkRules& rules_;
    std::vector<Folder> chain_;
    std::deque<Step> steps_;
    int links_ = 0;
};

} // namespace

const char* foreignInSharedFolder(const struct stat& folder,
                                  const struct stat& entry)
{
    if ((folder.st_mode & S_IWOTH) == 0 || entry.st_uid == 0 ||
        entry.st_uid == geteuid())
    {
        return nullptr;
    }
    return "Owned by another user in a world-writable folder";
}

const char* walkToFolder(const std::string& path, const WalkRules& rules,
                         Folder& out)
{
    Walk walk(rules);
    const char* reason = walk.start(path);
    if (reason == nullptr)
    {
        reason = walk.run();
    }
    if (reason == nullptr)
    {
        out = std::move(walk.reached());
    }
    return reason;
}

} // namespace tarnel::detail
