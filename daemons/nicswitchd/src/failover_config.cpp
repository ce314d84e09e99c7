#include "failover_config.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace nicswitchd
{

namespace
{

constexpr mode_t configMode = 0640;

// Owns a descriptor.
class Fd
{
public:
    explicit Fd(int fd) : fd_(fd)
    {}
    ~Fd()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const
    {
        return fd_;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string directoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the temporary file exclusively with the final mode; one left by
// an earlier process with the same pid is removed first.
int createTemporary(const std::string& tmpPath)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        int fd = ::open(tmpPath.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        configMode);
        if (fd >= 0 || errno != EEXIST)
        {
            return fd;
        }
        ::unlink(tmpPath.c_str());
    }
    return -1;
}

// The channel a JSON value stands for; nullopt when it is no number or
// lies outside the 32-bit range.
std::optional<int32_t> channelOf(const nlohmann::json& value)
{
    constexpr auto low = std::numeric_limits<int32_t>::min();
    constexpr auto high = std::numeric_limits<int32_t>::max();
    if (value.is_boolean())
    {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned())
    {
        auto v = value.get<uint64_t>();
        return v <= static_cast<uint64_t>(high)
                   ? std::optional<int32_t>(static_cast<int32_t>(v))
                   : std::nullopt;
    }
    if (value.is_number_integer())
    {
        auto v = value.get<int64_t>();
        return v >= low && v <= high
                   ? std::optional<int32_t>(static_cast<int32_t>(v))
                   : std::nullopt;
    }
    if (value.is_number_float())
    {
        double v = std::trunc(value.get<double>());
        return std::isfinite(v) && v >= low && v <= high
                   ? std::optional<int32_t>(static_cast<int32_t>(v))
                   : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::string configText(const FailoverSetting& setting)
{
    nlohmann::json object = {{"enable", setting.enable},
                             {"preferrChannel", setting.channel}};
    return object.dump(4);
}

bool saveFailoverConfig(const std::string& path, const FailoverSetting& setting,
                        std::string& why)
{
    const std::string tmpPath =
        path + ".tmp." + std::to_string(static_cast<long>(::getpid()));
    Fd fd(createTemporary(tmpPath));
    if (fd.get() < 0)
    {
        why = "cannot create " + tmpPath + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have taken bits away; the file's mode is exactly 0640.
    const char* step = nullptr;
    if (::fchmod(fd.get(), configMode) < 0)
    {
        step = "set the mode of";
    }
    else if (!writeAll(fd.get(), configText(setting)))
    {
        step = "write";
    }
    else if (::fsync(fd.get()) < 0)
    {
        step = "sync";
    }
    else if (::rename(tmpPath.c_str(), path.c_str()) < 0)
    {
        step = "rename over the configuration";
    }
    if (step != nullptr)
    {
        why = std::string("cannot ") + step + " " + tmpPath + ": " +
              std::strerror(errno);
        ::unlink(tmpPath.c_str());
        return false;
    }
    Fd dir(
        ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
    {
        ::fsync(dir.get());
    }
    return true;
}

LoadResult loadFailoverConfig(const std::string& path, FailoverSetting& setting,
                              std::string& why)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) < 0 && errno == ENOENT)
    {
        if (!saveFailoverConfig(path, FailoverSetting{}, why))
        {
            return LoadResult::CreateFailed;
        }
        return LoadResult::Created;
    }

    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad())
    {
        why = "cannot read " + path;
        return LoadResult::Refused;
    }
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
    {
        why = path + " holds no JSON object";
        return LoadResult::Refused;
    }

    FailoverSetting loaded;
    if (auto it = json.find("enable"); it != json.end())
    {
        if (!it->is_boolean())
        {
            why = path + ": \"enable\" is not a boolean";
            return LoadResult::Refused;
        }
        loaded.enable = it->get<bool>();
    }
    if (auto it = json.find("preferrChannel"); it != json.end())
    {
        auto channel = channelOf(*it);
        if (!channel)
        {
            why = path + ": \"preferrChannel\" is not a 32-bit number";
            return LoadResult::Refused;
        }
        loaded.channel = *channel;
    }
    setting = loaded;
    return LoadResult::Loaded;
}

} // namespace nicswitchd
