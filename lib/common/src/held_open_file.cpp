/*
 * Reads a file's text, keeping the descriptor open between reads. Each read reuses it only while
 * the path still names the same device and inode. Otherwise, or after a failed read, it opens the
 * path afresh.
 */
#include "tarnel/held_open_file.hpp"

#include "read_whole.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnel
{

HeldOpenFile::HeldOpenFile(std::string path, std::size_t maxBytes) :
    path_(std::move(path)), maxBytes_(maxBytes)
{}

FileText HeldOpenFile::read()
{
    if (held_)
    {
        struct stat st
        {};
        // A file renamed over the path has a new inode, so the old descriptor is dropped.
        if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
            st.st_ino == inode_)
        {
            FileText text =
                detail::readToEnd(held_.get(), maxBytes_, st.st_size, true);
            if (text.ok())
            {
                return text;
            }
        }
        // Also reached when stat fails or the held read fails; the next read reopens the path.
        held_.reset();
    }
    return readAfresh();
}

FileText HeldOpenFile::readAfresh()
{
    UniqueFd fd;
    struct stat st
    {};
    FileText opened = detail::openRegularFile(path_, fd, st);
    if (!opened.ok())
    {
        return opened;
    }
    FileText text = detail::readToEnd(fd.get(), maxBytes_, st.st_size, false);
    // Held only when it can be read again from its first byte.
    if (text.ok() && ::lseek(fd.get(), 0, SEEK_SET) == 0)
    {
        held_ = std::move(fd);
        // The identity comes from the stat taken at open, matching the held descriptor.
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return text;
}

} // namespace tarnel
