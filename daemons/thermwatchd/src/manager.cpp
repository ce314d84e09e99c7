/*
 * Runs the guard loop: startTimer arms a steady timer for timerInterval_ seconds, and onTimer runs
 * checkTemperatures and then rearms it. Checks therefore repeat until a wait ends with an error.
 * That error is counted in fatalCount_ and ends the loop. checkTemperatures gets the host state
 * and both CPUs' value and threshold from PlatformClient, logs changes in whether each CPU is
 * guarded, and requests a power-off when either CPU is over its threshold. init publishes the
 * D-Bus object, whose setter and methods call back into these same members, so the bus handlers
 * and the timer handler share timer_ and timerInterval_; main calls init before startTimer.
 */
#include "manager.hpp"

#include "over_temperature.hpp"
#include "tarnel/log_text.h"

#include <chrono>
#include <cstdio>
#include <sdbus-c++/sdbus-c++.h>

namespace tarnel
{

namespace
{

// Index i is CPU i+1: the order fixes the numbers in the printed lines and the slot in guarded_.
constexpr const char* cpuSensors[] = {"CPU_TEMP_01", "CPU_TEMP_02"};

} // namespace

Manager::Manager(boost::asio::io_context& io, sdbus::IConnection& bus) :
    io_(io), bus_(bus), timer_(io), platform_(bus)
{}

void Manager::init()
{
    auto object = sdbus::createObject(bus_, objectPath);
    // Only root and the daemon's own user may change the period (sd-bus
    // answers anyone else AccessDenied); the timer's methods are open to
    // every caller.
    object->registerProperty("TimerInterval")
        .onInterface(interfaceName)
        .withGetter([this] { return timerInterval_; })
        .withSetter([this](uint32_t seconds) { setTimerInterval(seconds); })
        .markAsPrivileged();
    // Computed from the timer at each Get; marked constant, so no PropertiesChanged is emitted
    // when the timer starts or stops.
    object->registerProperty("TimerStatus")
        .onInterface(interfaceName)
        .withGetter([this] { return std::string(timerStatus()); })
        .withUpdateBehavior(sdbus::Flags::CONST_PROPERTY_VALUE);
    // Re-arming replaces a pending wait, whose handler then sees operation_aborted and counts one
    // error: a single StartTimer after main's own gives "Timer error: Operation canceled" and a
    // count of 1.
    object->registerMethod("StartTimer")
        .onInterface(interfaceName)
        .implementedAs([this] { startTimer(); });
    object->registerMethod("StopTimer")
        .onInterface(interfaceName)
        .implementedAs([this] { timer_.cancel(); });
    object->finishRegistration();
    object->emitInterfacesAddedSignal({interfaceName});
    object->emitPropertiesChangedSignal(interfaceName, {"TimerInterval"});
    // Kept here so the object lives as long as the Manager; a dropped unique_ptr would unregister
    // it.
    interfaces_.push_back(std::move(object));
}

void Manager::setTimerInterval(uint32_t seconds)
{
    // The value is left unchanged on refusal.
    if (seconds == 0)
    {
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           "TimerInterval must be at least 1 s");
    }
    // Takes effect at the next startTimer; the pending wait keeps the expiry it was armed with.
    timerInterval_ = seconds;
}

const char* Manager::timerStatus() const
{
    return timer_.expiry() > std::chrono::steady_clock::now() ? "Running"
                                                              : "Stoped";
}

void Manager::startTimer()
{
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(timerInterval_));
    // Testing max - now < period before adding keeps now + period from overflowing; such a period
    // clamps the expiry to the latest time point.
    const auto expiry = Clock::time_point::max() - now < period
                            ? Clock::time_point::max()
                            : now + period;
    timer_.expires_at(expiry);
    timer_.async_wait(
        [this](const boost::system::error_code& ec) { onTimer(ec); });
}

void Manager::onTimer(const boost::system::error_code& ec)
{
    // Any error counts, including the cancel caused by StartTimer or StopTimer; the loop is not
    // rearmed from here.
    if (ec)
    {
        tarnel_print_text(stderr, "Timer error: %s\n", ec.message().c_str());
        ++fatalCount_;
        return;
    }
    checkTemperatures();
    startTimer();
}

void Manager::checkTemperatures()
{
    // A failed call (nullopt) and a host that is not running both skip the reads and the power-off
    // for this period; onTimer still rearms.
    auto running = platform_.hostRunning();
    if (!running || !*running)
    {
        return;
    }
    // All four reads before any comparison.
    CpuReading cpus[2];
    // Both CPUs are read before any comparison, so a power-off prints both readings even when CPU1
    // alone is hot.
    for (int i = 0; i < 2; ++i)
    {
        cpus[i].temperature = platform_.readSensorValue(cpuSensors[i]);
        cpus[i].threshold = platform_.readNonrecoverableHigh(cpuSensors[i]);
    }
    // A CPU skipped for a failed read is not guarded at all: say so when
    // that starts and when it ends, not at every period.
    for (int i = 0; i < 2; ++i)
    {
        // guarded_ starts true, so the first check prints only for a CPU that is unguarded.
        if (guarded(cpus[i]) != guarded_[i])
        {
            guarded_[i] = guarded(cpus[i]);
            tarnel_print_text(stdout, "%s\n",
                              guardLine(i + 1, cpuSensors[i], cpus[i]).c_str());
        }
    }
    if (!overTemperature(cpus[0]) && !overTemperature(cpus[1]))
    {
        return;
    }
    tarnel_print_text(stdout, "%s\n%s\n", readingLine(1, cpus[0]).c_str(),
                      readingLine(2, cpus[1]).c_str());
    // The result is not used here: a failed request is printed by PlatformClient, and the next
    // period asks again while the CPU stays hot.
    platform_.requestPowerOff();
}

} // namespace tarnel
