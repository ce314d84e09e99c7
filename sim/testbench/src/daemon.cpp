/*
 * Runs a program as a child Process and treats it as started once its bus name has an owner.
 * launch takes the bus address from the daemon's own environment, falling back to the test's, and
 * ownsName asks that bus while a process exists. start polls until the name is owned, the child
 * exits or time runs out, adding the child's output to a failure. stop waits for the name's
 * release so restart can check it is free. startAll starts daemons in order and returns the first
 * failure.
 */
#include "testbench/daemon.hpp"

#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace testbench
{

namespace
{

std::string systemBusAddress()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An unset variable gives an empty address.
    return address != nullptr ? address : "";
}

// For example, a child that called exit(3) gives "exited with status 3".
std::string statusText(int status)
{
    if (WIFEXITED(status))
    {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status))
    {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

} // namespace

Daemon::Daemon(std::string program, std::string busName,
               std::map<std::string, std::string> env) :
    program_(std::move(program)),
    busName_(std::move(busName)), env_(std::move(env))
{}

Daemon::~Daemon()
{
    if (process_)
    {
        process_->stop(std::chrono::seconds(2));
    }
}

void Daemon::launch(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {program_};
    argv.insert(argv.end(), args.begin(), args.end());
    process_.reset();
    auto address = env_.find("DBUS_SYSTEM_BUS_ADDRESS");
    // An address in the daemon's own environment wins over the test's.
    busAddress_ = address != env_.end() ? address->second : systemBusAddress();
    process_ = std::make_unique<Process>(argv, env_);
}

::testing::AssertionResult Daemon::start(const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout)
{
    launch(args);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polled every 20 ms; a name owned at the first check succeeds at once.
    while (!ownsName())
    {
        if (!process_->running())
        {
            // The child has already exited, so stop() only collects its status for the message.
            return ::testing::AssertionFailure()
                   << describe(statusText(process_->stop()) +
                               " before it took " + busName_);
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            return ::testing::AssertionFailure()
                   << describe("did not take " + busName_ + " within " +
                               std::to_string(timeout.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}

int Daemon::stop(std::chrono::milliseconds grace)
{
    if (!process_)
    {
        return -1;
    }
    // The result of the wait is ignored here; restart checks the name itself.
    const int status = process_->stop(grace);
    // The bus releases the name once it sees the connection close.
    waitUntilNameIs(false, std::chrono::seconds(10));
    return status;
}

::testing::AssertionResult Daemon::restart(const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout)
{
    stop();
    // A name still owned would make start's loop succeed at once against the old owner, so this
    // fails instead.
    if (ownsName())
    {
        return ::testing::AssertionFailure()
               << busName_ << " is still owned after " << program_
               << " stopped";
    }
    return start(args, timeout);
}

std::optional<int> Daemon::wait(std::chrono::milliseconds timeout)
{
    if (!process_)
    {
        return std::nullopt;
    }
    return process_->wait(timeout);
}

bool Daemon::running() const
{
    return process_ && process_->running();
}

bool Daemon::ownsName() const
{
    // Before any launch, the test's own system bus is asked.
    return busHasOwner(process_ ? busAddress_ : systemBusAddress(), busName_);
}

int Daemon::pid() const
{
    return process_ ? process_->pid() : -1;
}

std::string Daemon::output() const
{
    return process_ ? process_->output() : "";
}

bool Daemon::waitUntilNameIs(bool owned,
                             std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ownsName() != owned)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Daemon::describe(const std::string& what) const
{
    return program_ + " " + what + "\n--- its output:\n" + output() +
           "--- end of output";
}

::testing::AssertionResult startAll(std::initializer_list<DaemonStart> daemons)
{
    for (const DaemonStart& start : daemons)
    {
        // Later daemons are not started; earlier ones keep running under their Daemon objects.
        if (auto started = start.daemon.start(start.args); !started)
        {
            return started;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace testbench
