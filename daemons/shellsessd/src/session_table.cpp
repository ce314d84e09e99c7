#include "session_table.hpp"

#include "tarnel/dbus_text.h"
#include "tarnel/log_text.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

namespace shellsess
{

namespace
{

// A utmp field up to its first NUL, at most its width.
template <size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool processExists(int32_t pid)
{
    return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// The most one {s(ss)} entry takes in a message: each string's length
// word and NUL, the entry's and the structure's 8-byte alignment, the
// third string's 4-byte alignment.
std::size_t entryBytes(const std::string& key, const std::string& user,
                       const std::string& host)
{
    return 7 + 5 + key.size() + 7 + 5 + user.size() + 3 + 5 + host.size();
}

// Closes the utmp file the reading functions opened.
struct UtmpSession
{
    UtmpSession()
    {
        setutent();
    }
    ~UtmpSession()
    {
        endutent();
    }
    UtmpSession(const UtmpSession&) = delete;
    UtmpSession& operator=(const UtmpSession&) = delete;
};

} // namespace

SessionTable::SessionTable(std::string utmpPath) : path_(std::move(utmpPath))
{}

void SessionTable::scan()
{
    struct stat st
    {};
    if (stat(path_.c_str(), &st) != 0)
    {
        // O_EXCL: a dangling link is not followed to create its target.
        int fd =
            open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd >= 0)
        {
            fchmod(fd, 0640);
            close(fd);
        }
        if (stat(path_.c_str(), &st) != 0)
        {
            count_ = 0;
            return;
        }
    }
    count_ = 0;
    table_.clear();
    // The reading functions would wait for a FIFO's writer, or read a
    // device such as /dev/zero without end.
    if (!S_ISREG(st.st_mode))
    {
        tarnel_print_text(stderr,
                          "shellsessd: %s is not a regular file; no "
                          "session is read\n",
                          path_.c_str());
        return;
    }

    if (utmpname(path_.c_str()) != 0)
    {
        return;
    }
    UtmpSession session;
    while (const utmp* entry = getutent())
    {
        if (entry->ut_type != USER_PROCESS)
        {
            continue;
        }
        SessionRecord record{
            .line = fieldText(entry->ut_line),
            .user = fieldText(entry->ut_user),
            .host = fieldText(entry->ut_host),
            .type = static_cast<uint8_t>(entry->ut_type),
            .pid = entry->ut_pid,
        };
        if (record.host.empty())
        {
            record.host = "127.0.0.1";
        }
        std::string key;
        if (record.line.size() >= 3 && record.line.compare(0, 3, "pts") == 0)
        {
            key = "SSH_" + std::to_string(record.pid);
        }
        else if (processExists(record.pid))
        {
            key = "SERIAL_" + std::to_string(record.pid);
        }
        else
        {
            continue;
        }
        ++count_;
        table_[key] = std::move(record);
    }
}

SessionInfo SessionTable::info(std::size_t limit) const
{
    // The array's length and its padding to the first entry.
    std::size_t bytes = 8;
    SessionInfo out;
    for (const auto& [key, record] : table_)
    {
        auto user = tarnel::dbusSafeText(record.user);
        auto host = tarnel::dbusSafeText(record.host);
        bytes += entryBytes(key, user, host);
        if (bytes > limit)
        {
            throw ReplyTooLarge("the session list is longer than the " +
                                std::to_string(limit) +
                                " bytes a reply may have");
        }
        out.emplace(tarnel::dbusSafeText(key),
                    std::make_pair(std::move(user), std::move(host)));
    }
    return out;
}

std::optional<SessionRecord> SessionTable::find(const std::string& key) const
{
    auto it = table_.find(key);
    if (it == table_.end())
    {
        return std::nullopt;
    }
    return it->second;
}

void SessionTable::remove(const std::string& key)
{
    table_.erase(key);
}

} // namespace shellsess
