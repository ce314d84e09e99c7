// The login sessions of the utmp file: one entry per user-process record,
// keyed "SSH_<pid>" for a pseudo-terminal line and "SERIAL_<pid>" for any
// other line whose process is alive.
#pragma once

#include "tarnel/dbus/reply_limit.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace shellsess
{

struct SessionRecord
{
    std::string line;
    std::string user;
    std::string host;
    uint8_t type = 0;
    int32_t pid = 0;
};

// Key -> (user, host), sorted byte-wise by key.
using SessionInfo = std::map<std::string, std::pair<std::string, std::string>>;

// A reply that would be larger than its bound; the caller gets
// org.freedesktop.DBus.Error.LimitsExceeded.
class ReplyTooLarge : public std::length_error
{
public:
    using std::length_error::length_error;
};

class SessionTable
{
public:
    explicit SessionTable(std::string utmpPath);

    // Rebuilds the table from every record of the utmp file, creating the
    // file empty (mode 0640) when it is missing. A path that holds no
    // regular file (a directory, a FIFO, a device) empties the table, which
    // is said on standard error.
    // Not reentrant (the utmp reading functions keep process-wide state):
    // call it from one thread only.
    void scan();

    // user and host of every entry; bytes sd-bus would refuse (not UTF-8,
    // or a noncharacter) are replaced by '?' so that the reply can go on
    // the bus. Throws ReplyTooLarge when the reply (a{s(ss)}, counted with
    // its framing) would be longer than `limit` bytes.
    SessionInfo info(std::size_t limit = tarnel::dbus::maxReplyBytes) const;

    std::optional<SessionRecord> find(const std::string& key) const;
    void remove(const std::string& key);

    // The number of records kept by the last scan (records sharing a key
    // are all counted).
    uint32_t count() const
    {
        return count_;
    }
    const std::string& path() const
    {
        return path_;
    }

private:
    std::string path_;
    std::unordered_map<std::string, SessionRecord> table_;
    uint32_t count_ = 0;
};

} // namespace shellsess
