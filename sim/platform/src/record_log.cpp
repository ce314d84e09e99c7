/*
 * Appends JSON records, one per line, to a file opened once in append mode; with no path it drops
 * them. The constructor creates missing parent directories and opens the file, append writes each
 * record as a single line through the descriptor, and the destructor closes it.
 */
#include "record_log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace standin
{

RecordLog::RecordLog(const std::string& path)
{
    if (path.empty())
    {
        return;
    }
    // Directory-creation errors are ignored; the failure then shows up when open fails.
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
    {
        std::filesystem::create_directories(parent, ec);
    }
    // O_APPEND puts each write at the current end of the file. The 0644 mode applies only when the
    // file is created.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
    {
        throw std::runtime_error("cannot open record log " + path + ": " +
                                 std::strerror(errno));
    }
}

RecordLog::~RecordLog()
{
    if (fd_ >= 0)
    {
        close(fd_);
    }
}

void RecordLog::append(const nlohmann::json& record)
{
    if (fd_ < 0)
    {
        return;
    }
    // One write per line so that readers never see half a record.
    std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "\n";
    const char* p = line.data();
    size_t left = line.size();
    // Partial writes and EINTR are retried; any other write error silently drops the rest of the
    // record.
    while (left > 0)
    {
        ssize_t n = write(fd_, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace standin
