/*
 * Process-wide simulator of I2C bus devices: adopt() ties a placeholder descriptor to a simulated
 * bus, and owns() lets other descriptors go past with one atomic look-up. ioctl(), read() and
 * write() run under one mutex against the current World, which world() rebuilds whenever the
 * description or control path in the environment changes. Each request goes through the handle's
 * per-open state (address, PEC, ten-bit, force) and is appended as one line to the log file.
 * release() must be called before a descriptor closes; otherwise stillOwns() drops it once the
 * descriptor no longer is the placeholder.
 */
#include "simulator.hpp"

#include "bus_ops.hpp"
#include "real_libc.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hwsim
{

namespace
{

// One flag per descriptor number below 65536, read without the mutex.
constexpr int kMaxTrackedFd = 65536;
std::array<std::atomic<bool>, kMaxTrackedFd> simulatedFds{};

// An empty variable counts as unset.
const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The bus number of "/dev/i2c-N" or "/dev/i2c/N", else -1.
int busOfDevicePath(const char* path)
{
    const char* digits = nullptr;
    for (const char* prefix : {"/dev/i2c-", "/dev/i2c/"})
    {
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0)
        {
            digits = path + std::strlen(prefix);
        }
    }
    // At most four digits, so the bus number stays below 10000: "/dev/i2c-12" gives 12 and
    // "/dev/i2c-1a" gives -1.
    if (digits == nullptr || *digits == '\0' || std::strlen(digits) > 4)
    {
        return -1;
    }
    int bus = 0;
    for (const char* c = digits; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
        {
            return -1;
        }
        bus = bus * 10 + (*c - '0');
    }
    return bus;
}

void appendLogLine(const std::string& line)
{
    // The log path is read for every line, and an unset path turns logging off.
    const char* path = environment("TARNEL_HWSIM_LOG");
    if (path == nullptr)
    {
        return;
    }
    // Opens, writes and closes through the real C library functions rather than the hooked ones.
    const int fd =
        real::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    const std::string whole = line + "\n";
    // One write per line: lines of concurrent processes do not mix.
    [[maybe_unused]] auto written = real::write(fd, whole.data(), whole.size());
    real::close(fd);
}

// A log entry for a request on `handle`.
Transaction transactionOn(const Handle& handle)
{
    Transaction transaction;
    transaction.pid = getpid();
    transaction.bus = handle.bus;
    transaction.addr = handle.address;
    return transaction;
}

} // namespace

Simulator& Simulator::instance()
{
    // A function-local static is initialised once even when several threads call this first.
    static Simulator* simulator = new Simulator;
    return *simulator;
}

bool Simulator::owns(int fd)
{
    // The range check and the flag are checked before stillOwns(), so descriptors that are not
    // simulated never take the mutex.
    return fd >= 0 && fd < kMaxTrackedFd &&
           simulatedFds[static_cast<std::size_t>(fd)].load(
               std::memory_order_acquire) &&
           instance().stillOwns(fd);
}

bool Simulator::stillOwns(int fd)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(fd);
    // fstat() may change errno on failure; restoring it leaves the caller's errno as it was.
    const int saved = errno;
    struct stat info
    {};
    // Device and inode must match the placeholder recorded by adopt(), so a descriptor number
    // reused for another file no longer counts as simulated.
    const bool same = found != handles_.end() && ::fstat(fd, &info) == 0 &&
                      info.st_dev == found->second.placeholderDevice &&
                      info.st_ino == found->second.placeholderInode;
    errno = saved;
    if (!same)
    {
        // A stale descriptor is forgotten without a "close" log line.
        simulatedFds[static_cast<std::size_t>(fd)].store(
            false, std::memory_order_release);
        if (found != handles_.end())
        {
            handles_.erase(found);
        }
    }
    return same;
}

World* Simulator::world()
{
    // The description named now: a process (a test) may switch it.
    const char* description = environment("TARNEL_HWSIM");
    const char* control = environment("TARNEL_HWSIM_CONTROL");
    const std::string descriptionPath = description ? description : "";
    // Without a control variable, the control path is the description path plus ".ctl":
    // "/tmp/w.json" gives "/tmp/w.json.ctl".
    const std::string controlPath =
        control ? control : (description ? descriptionPath + ".ctl" : "");
    if (descriptionPath != descriptionPath_ || controlPath != controlPath_)
    {
        descriptionPath_ = descriptionPath;
        controlPath_ = controlPath;
        // A changed path drops the old world; an empty description leaves none, and requests then
        // get EBADF.
        world_.reset();
        if (!descriptionPath.empty())
        {
            world_ = std::make_unique<World>(descriptionPath, controlPath);
        }
    }
    if (world_)
    {
        world_->refresh();
    }
    return world_.get();
}

std::optional<int> Simulator::busOfPath(const char* path)
{
    // Without a description nothing is simulated, and the mutex is not taken.
    if (path == nullptr || environment("TARNEL_HWSIM") == nullptr)
    {
        return std::nullopt;
    }
    const char* unrooted = path;
    if (const char* root = environment("TARNEL_ROOT"))
    {
        const std::size_t length = std::strlen(root);
        // The root is stripped only before a '/': with root "/tmp/r", "/tmp/r/dev/i2c-3" gives bus
        // 3 but "/tmp/rx/dev/i2c-3" is not stripped.
        if (std::strncmp(path, root, length) == 0 && path[length] == '/')
        {
            unrooted = path + length;
        }
    }
    const int bus = busOfDevicePath(unrooted);
    if (bus < 0)
    {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    World* current = world();
    if (current == nullptr || !current->hasBus(bus))
    {
        return std::nullopt;
    }
    return bus;
}

bool Simulator::adopt(int fd, int bus)
{
    if (fd < 0 || fd >= kMaxTrackedFd)
    {
        return false;
    }
    struct stat info
    {};
    // The placeholder's identity is taken before locking; a descriptor that cannot be examined is
    // not adopted.
    if (::fstat(fd, &info) != 0)
    {
        return false;
    }
    std::lock_guard lock(mutex_);
    Handle& handle = handles_[fd];
    // A fresh Handle, so address, PEC, ten-bit and force from an earlier descriptor with the same
    // number are not carried over.
    handle = Handle{};
    handle.bus = bus;
    handle.placeholderDevice = info.st_dev;
    handle.placeholderInode = info.st_ino;
    simulatedFds[static_cast<std::size_t>(fd)].store(true,
                                                     std::memory_order_release);
    Transaction opened = transactionOn(handle);
    opened.op = "open";
    log(opened, handle, 0);
    return true;
}

void Simulator::release(int fd)
{
    std::lock_guard lock(mutex_);
    // The flag is cleared even when no handle exists; only a known handle gets a "close" line.
    simulatedFds[static_cast<std::size_t>(fd)].store(false,
                                                     std::memory_order_release);
    const auto found = handles_.find(fd);
    if (found == handles_.end())
    {
        return;
    }
    Transaction closed = transactionOn(found->second);
    closed.op = "close";
    log(closed, found->second, 0);
    handles_.erase(found);
}

void Simulator::log(Transaction& transaction, const Handle& handle, int error)
{
    // The logged flags are set when either the request or the handle has them.
    transaction.pec = transaction.pec || handle.pec;
    transaction.tenbit = transaction.tenbit || handle.tenbit;
    transaction.force = transaction.force || handle.force;
    transaction.error = error;
    appendLogLine(formatTransaction(transaction));
}

long Simulator::ioctl(int fd, unsigned long request, unsigned long argument)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(fd);
    World* current = world();
    // Unknown descriptors or a missing world fail without a log line.
    if (found == handles_.end() || current == nullptr)
    {
        return -EBADF;
    }
    Handle& handle = found->second;
    Transaction t = transactionOn(handle);
    Status status = 0;
    long result = 0;
    void* pointer = reinterpret_cast<void*>(argument);
    switch (request)
    {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
        {
            const bool force = request == I2C_SLAVE_FORCE;
            t.op = force ? "slave_force" : "slave";
            t.arg = argument;
            t.addr = static_cast<std::uint16_t>(argument);
            // The limit is 0x7F, or 0x3FF once ten-bit addressing is on; the device is only looked
            // up inside it.
            const Device* device =
                argument <= (handle.tenbit ? 0x3FFUL : 0x7FUL)
                    ? current->device(handle.bus,
                                      static_cast<std::uint16_t>(argument))
                    : nullptr;
            // On EINVAL or EBUSY the handle keeps its old address, though the log shows the
            // requested one.
            if (argument > (handle.tenbit ? 0x3FFUL : 0x7FUL))
            {
                status = EINVAL;
            }
            else if (!force && device != nullptr && device->driverBound())
            {
                status = EBUSY;
            }
            else
            {
                handle.address = static_cast<std::uint16_t>(argument);
                handle.force = force;
            }
            break;
        }
        case I2C_TENBIT:
            t.op = "tenbit";
            t.arg = argument;
            handle.tenbit = argument != 0;
            break;
        case I2C_PEC:
            t.op = "pec";
            t.arg = argument;
            handle.pec = argument != 0;
            break;
        // Retries and timeout are accepted and logged but change nothing.
        case I2C_RETRIES:
            t.op = "retries";
            t.arg = argument;
            break;
        case I2C_TIMEOUT:
            t.op = "timeout";
            t.arg = argument;
            break;
        case I2C_FUNCS:
            t.op = "funcs";
            if (pointer == nullptr)
            {
                status = EFAULT;
            }
            else
            {
                *static_cast<unsigned long*>(pointer) = adapterFunctionality();
            }
            break;
        case I2C_RDWR:
            if (pointer == nullptr)
            {
                t.op = "rdwr";
                status = EFAULT;
                break;
            }
            status = rdwrTransfer(
                *current, handle,
                *static_cast<const i2c_rdwr_ioctl_data*>(pointer), t);
            if (status == 0)
            {
                // A successful combined transfer returns its message count.
                result =
                    static_cast<const i2c_rdwr_ioctl_data*>(pointer)->nmsgs;
            }
            break;
        case I2C_SMBUS:
            if (pointer == nullptr)
            {
                t.op = "smbus_unknown";
                status = EFAULT;
                break;
            }
            status = smbusTransfer(
                *current, handle,
                *static_cast<const i2c_smbus_ioctl_data*>(pointer), t);
            break;
        default:
            t.op = "unknown";
            t.arg = request;
            // Unknown requests are logged with the request number as their argument.
            status = ENOTTY;
            break;
    }
    log(t, handle, status);
    // Status holds a positive errno, returned negated.
    return status != 0 ? -status : result;
}

template <class Transfer>
ssize_t Simulator::plainTransfer(int fd, Transfer transfer)
{
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(fd);
    World* current = world();
    if (found == handles_.end() || current == nullptr)
    {
        return -EBADF;
    }
    Transaction t = transactionOn(found->second);
    const Status status = transfer(*current, found->second, t);
    log(t, found->second, status);
    // Success returns the bytes read plus the bytes written, as recorded in the transaction.
    return status != 0 ? -status
                       : static_cast<ssize_t>(t.read.size() + t.written.size());
}

ssize_t Simulator::read(int fd, void* buffer, std::size_t count)
{
    return plainTransfer(
        fd, [&](World& world, const Handle& handle, Transaction& t) {
            return plainRead(world, handle, static_cast<std::uint8_t*>(buffer),
                             count, t);
        });
}

ssize_t Simulator::write(int fd, const void* buffer, std::size_t count)
{
    return plainTransfer(fd, [&](World& world, const Handle& handle,
                                 Transaction& t) {
        return plainWrite(world, handle,
                          static_cast<const std::uint8_t*>(buffer), count, t);
    });
}

} // namespace hwsim
