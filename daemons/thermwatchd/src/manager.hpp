// The guard: a steady timer that, every TimerInterval seconds while the
// host runs, compares the two CPUs' temperatures with their
// non-recoverable thresholds and requests a host power-off when one is
// above; and the D-Bus interface that reads and changes the period and
// stops and restarts the timer.
#pragma once

#include "platform_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <vector>

namespace tarnel
{

inline constexpr const char* busName = "xyz.openbmc_project.tarnel.thermwatchd";
inline constexpr const char* objectPath = "/xyz/openbmc_project/thermwatchd";
inline constexpr const char* interfaceName =
    "xyz.openbmc_project.thermwatchd.status";

class Manager
{
public:
    Manager(boost::asio::io_context& io, sdbus::IConnection& bus);

    // Serves TimerInterval, TimerStatus, StartTimer and StopTimer.
    void init();
    // Arms the timer TimerInterval seconds from now (replacing a pending
    // wait, which then ends with an error).
    void startTimer();
    // The number of timer waits that ended with an error.
    uint32_t fatalCount() const
    {
        return fatalCount_;
    }

private:
    void onTimer(const boost::system::error_code& ec);
    void checkTemperatures();
    void setTimerInterval(uint32_t seconds);
    const char* timerStatus() const;

    boost::asio::io_context& io_;
    sdbus::IConnection& bus_;
    std::vector<std::unique_ptr<sdbus::IObject>> interfaces_;
    boost::asio::steady_timer timer_;
    uint32_t timerInterval_ = 10;
    uint32_t fatalCount_ = 0;
    // Per CPU: both its values were read at the last check (true until a
    // check says otherwise).
    bool guarded_[2] = {true, true};
    PlatformClient platform_;
};

} // namespace tarnel
