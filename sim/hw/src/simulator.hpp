// The process-wide simulator: which descriptors are simulated bus devices,
// their per-open state, and the ioctl/read/write requests on them. All
// calls take one mutex (owns() only for simulated descriptors).
#pragma once

#include "handle.hpp"
#include "hwsim/transaction.hpp"
#include "world.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace hwsim
{

class Simulator
{
public:
    // The one simulator of the process (never destroyed: the preload's
    // hooks may run during exit).
    static Simulator& instance();

    // True when `fd` is an open simulated bus device. Costs one array
    // look-up for other descriptors; checks that the descriptor still is
    // the placeholder it was given out as (and forgets it when not).
    static bool owns(int fd);

    // The bus number when `path` names the device of a simulated bus
    // (/dev/i2c-N, /dev/i2c/N, with or without the TARNEL_ROOT prefix).
    std::optional<int> busOfPath(const char* path);

    // Takes `fd` (a placeholder descriptor, a file of its own) as an open
    // device of `bus`; false when the descriptor number is too high to
    // track.
    bool adopt(int fd, int bus);
    // Forgets `fd` before it is closed.
    void release(int fd);

    // The request's result (>= 0), or -errno.
    long ioctl(int fd, unsigned long request, unsigned long argument);
    ssize_t read(int fd, void* buffer, std::size_t count);
    ssize_t write(int fd, const void* buffer, std::size_t count);

private:
    Simulator() = default;
    World* world();
    bool stillOwns(int fd);
    // A plain read or write under the lock, logged; bytes moved or -errno.
    template <class Transfer>
    ssize_t plainTransfer(int fd, Transfer transfer);
    void log(Transaction& transaction, const Handle& handle, int error);

    std::mutex mutex_;
    std::string descriptionPath_;
    std::string controlPath_;
    std::unique_ptr<World> world_;
    std::map<int, Handle> handles_;
};

} // namespace hwsim
