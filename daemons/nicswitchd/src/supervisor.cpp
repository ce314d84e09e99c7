/*
 * Drives the daemon from two steady timers on one io_context. The availability timer fires every
 * check period and rearms itself. When the driver directory exists, it also arms the poll timer,
 * whose handler reads the driver files into values_. Once "initComplete" reads "1", the poll
 * publishes them and writes what enforcement asks for. setting_ is replaced only by the
 * constructor's load and by setFailOver.
 */
#include "supervisor.hpp"

#include "decimal.hpp"
#include "enforcement.hpp"
#include "tarnel/log.h"
#include "tarnel/logging.hpp"

#include <boost/asio/error.hpp>
#include <sdbus-c++/Error.h>

namespace nicswitchd
{

using namespace tarnel::logging;

Supervisor::Supervisor(boost::asio::io_context& io, sdbus::IConnection& bus,
                       NcsiDriver driver, std::string configFile,
                       Periods periods) :
    io_(io),
    driver_(std::move(driver)), configFile_(std::move(configFile)),
    periods_(periods), object_(bus,
                               [this](bool enable, int32_t channel) {
                                   return setFailOver(enable, channel);
                               }),
    availabilityTimer_(io), pollTimer_(io)
{
    // Runs before start arms any timer, so the first poll already enforces the stored setting; a
    // failed load only logs and leaves the default setting.
    loadSetting();
}

void Supervisor::loadSetting()
{
    std::string why;
    switch (loadFailoverConfig(configFile_, setting_, why))
    {
        case LoadResult::Loaded:
        case LoadResult::Created:
            break;
        case LoadResult::CreateFailed:
            TARNEL_LOG("failover configuration not created: %s\n", why.c_str());
            break;
        case LoadResult::Refused:
            TARNEL_LOG("failover configuration ignored, defaults in force, "
                       "file left as it is: %s\n",
                       why.c_str());
            break;
    }
}

bool Supervisor::setFailOver(bool enable, int32_t channel)
{
    // Assigned before the save, so a setting that cannot be saved still comes into force at the
    // next poll while the caller receives an error.
    setting_ = FailoverSetting{enable, channel};
    std::string why;
    if (!saveFailoverConfig(configFile_, setting_, why))
    {
        TARNEL_LOG("failover configuration not saved: %s\n", why.c_str());
        // Thrown out of the method handler, it becomes the D-Bus error reply through sdbus-c++.
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           "the failover configuration cannot be saved");
    }
    return true;
}

void Supervisor::start()
{
    armCheck(true);
}

void Supervisor::armCheck(bool first)
{
    availabilityTimer_.expires_after(periods_.check);
    availabilityTimer_.async_wait(
        [this, first](const boost::system::error_code& ec) {
            if (ec == boost::asio::error::operation_aborted)
            {
                return;
            }
            if (ec)
            {
                // `first` only chooses between two texts that differ by a trailing space.
                log<level::ERR>(
                    first ? "NCSI failover Available Check async_wait failed "
                          : "NCSI failover Available Check async_wait failed",
                    entry("ERR=%s", ec.message().c_str()));
                // Nothing is rearmed here, so any error other than a cancellation ends the checks
                // and with them any further polls.
                return;
            }
            checkAvailable();
        });
}

void Supervisor::checkAvailable()
{
    if (driver_.present())
    {
        // expires_after cancels a wait still pending, whose handler then returns on
        // operation_aborted; with a poll delay longer than the check period, each poll would be
        // cancelled before it ran.
        pollTimer_.expires_after(periods_.poll);
        pollTimer_.async_wait([this](const boost::system::error_code& ec) {
            if (ec == boost::asio::error::operation_aborted)
            {
                return;
            }
            if (ec)
            {
                log<level::ERR>("NCSI failover async_wait failed",
                                entry("ERR=%s", ec.message().c_str()));
                return;
            }
            poll();
        });
    }
    armCheck(false);
}

void Supervisor::poll()
{
    driver_.read(values_);
    // at() finds the key because initialDriverValues puts it in and read only changes texts, never
    // keys.
    if (values_.at("initComplete") != "1")
    {
        return;
    }
    publish();
    if (auto write = enforcement(setting_, values_))
    {
        writeDriver(*write);
    }
}

void Supervisor::publish()
{
    for (const auto& [name, text] : values_)
    {
        if (name == "interfaceName")
        {
            object_.setInterfaceName(text);
        }
        else if (name == "failoverEnable")
        {
            // These two show the stored setting rather than the driver's text, e.g. after
            // setFailOver(true, 5) the bus shows channel 5 while the driver was written channel 0.
            object_.setFailoverEnable(setting_.enable);
        }
        else if (name == "preferrChannel")
        {
            object_.setInteger(name, setting_.channel);
        }
        else if (name != "initComplete")
        {
            // A text that is no 32-bit number (a file that vanished reads
            // empty) leaves the property as it was.
            if (auto value = parseDecimal32(text))
            {
                object_.setInteger(name, *value);
            }
            else if (!text.empty())
            {
                TARNEL_LOG("NCSI file %s holds no 32-bit decimal number\n",
                           name.c_str());
            }
        }
    }
}

void Supervisor::writeDriver(const DriverWrite& write)
{
    log<level::INFO>("set NCSI failover status",
                     entry("ENABLED=%s", write.enable ? "enable" : "disable"),
                     entry("CHANNEL=%d", write.channel));
    driver_.write("preferrChannel", std::to_string(write.channel));
    driver_.write("failoverEnable", write.enable ? "1" : "0");
}

} // namespace nicswitchd
