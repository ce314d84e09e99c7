// The supervisor: every check period it looks for the driver directory;
// while it exists, a poll follows each check after the poll delay, reads
// the driver files, and once the driver is ready ("initComplete" reads
// "1") publishes them and writes the stored setting into the driver where
// they disagree. Everything runs on the io_context's thread.
#pragma once

#include "enforcement.hpp"
#include "failover_config.hpp"
#include "failover_object.hpp"
#include "ncsi_driver.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <sdbus-c++/IConnection.h>
#include <string>

namespace nicswitchd
{

struct Periods
{
    std::chrono::milliseconds check = std::chrono::seconds(5);
    std::chrono::milliseconds poll = std::chrono::seconds(3);
};

class Supervisor
{
public:
    // Serves the failover object on `bus` and loads the stored setting
    // from `configFile` (creating the file when it is missing).
    Supervisor(boost::asio::io_context& io, sdbus::IConnection& bus,
               NcsiDriver driver, std::string configFile, Periods periods);

    // Arms the first availability check.
    void start();

private:
    bool setFailOver(bool enable, int32_t channel);
    void loadSetting();
    void armCheck(bool first);
    void checkAvailable();
    void poll();
    void publish();
    void writeDriver(const DriverWrite& write);

    boost::asio::io_context& io_;
    NcsiDriver driver_;
    std::string configFile_;
    Periods periods_;
    DriverValues values_ = initialDriverValues();
    FailoverSetting setting_;
    FailoverObject object_;
    boost::asio::steady_timer availabilityTimer_;
    boost::asio::steady_timer pollTimer_;
};

} // namespace nicswitchd
