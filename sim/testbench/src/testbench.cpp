/*
 * Gives the test suites file, environment and directory helpers, setups that put something other
 * than a regular file where a file is expected, a private dbus-daemon with an open policy, and
 * child processes run under control. Every child comes from spawn(), which forks and makes the
 * child lead its own process group and die with the thread that started it. A failed exec is
 * reported back to spawn() through a close-on-exec pipe. Process keeps the child's pid until
 * reap() kills its group and stores the wait status. running(), wait() and stop() all go through
 * that status, so the group is signalled only while no status is stored. PrivateBus and TempRoot
 * export their address or root directory through exported_.
 */
#include "testbench/testbench.hpp"

#include "tarnel/sdbus_handles.hpp"
#include "tarnel/temp_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

// The process's current environment, which spawn() copies into the child's envp so that extraEnv
// only adds to it or overrides it.
extern char** environ;

namespace testbench
{

namespace fs = std::filesystem;

// Falls back to the current directory when TARNEL_BUILD_DIR is unset; built() prefixes paths with
// this result.
std::string buildDir()
{
    const char* dir = std::getenv("TARNEL_BUILD_DIR");
    return dir ? dir : ".";
}

// Uses the same fallback as buildDir(), here for TARNEL_SOURCE_DIR.
std::string sourceDir()
{
    const char* dir = std::getenv("TARNEL_SOURCE_DIR");
    return dir ? dir : ".";
}

// Returns the whole file as bytes; a missing or unreadable file gives an empty string, because
// nothing checks the stream.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates any missing parent directories first, then replaces the file's content; stream errors go
// unreported.
void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void makeDirs(const std::string& path)
{
    fs::create_directories(path);
}

// Each kind puts something that is not a regular file at path; fifoLink also needs the name path +
// ".fifo" to be free.
void makeNotAFile(const std::string& path, NotAFile kind)
{
    switch (kind)
    {
        case NotAFile::directory:
            fs::create_directory(path);
            return;
        case NotAFile::fifo:
            if (mkfifo(path.c_str(), 0600) != 0)
            {
                throw std::runtime_error("mkfifo " + path + " failed");
            }
            return;
        case NotAFile::fifoLink:
            // The FIFO sits beside the link as path.fifo, which placeNotAFile() also removes.
            makeNotAFile(path + ".fifo", NotAFile::fifo);
            fs::create_symlink(path + ".fifo", path);
            return;
        case NotAFile::zeroDevice:
            fs::create_symlink("/dev/zero", path);
            return;
        case NotAFile::nullDevice:
            // Creating a device node with the null device's numbers needs privilege, so for
            // ordinary users this call fails and the link below is used instead.
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
            {
                return;
            }
            if (geteuid() == 0)
            {
                // Root could replace the machine's own device.
                throw std::runtime_error("mknod " + path + " failed");
            }
            // Not root, so the mknod failure is expected and a link to /dev/null is made in its
            // place.
            fs::create_symlink("/dev/null", path);
            return;
    }
}

// The kinds a test can loop over, each with a readable name; nullDevice is not among them.
std::vector<NotAFileRow> notAFiles()
{
    return {
        {"a FIFO", NotAFile::fifo},
        {"a link to a FIFO", NotAFile::fifoLink},
        {"a directory", NotAFile::directory},
        {"a link to /dev/zero", NotAFile::zeroDevice},
    };
}

// Clears whatever an earlier row left, including a fifoLink's companion FIFO, so rows can reuse
// one path in any order.
void placeNotAFile(const std::string& path, NotAFile kind)
{
    fs::remove_all(path);
    fs::remove(path + ".fifo");
    makeNotAFile(path, kind);
}

// Each row is either a non-file kind with size 0, or, for "large", no kind and a size one byte
// past maxBytes, together with its reason text. For example, maxBytes 1024 gives size 1025 and
// "larger than 1024 bytes".
std::vector<RefusedFile> refusedFiles(std::size_t maxBytes)
{
    const std::string notRegular = ", not a regular file";
    return {
        {"dir", NotAFile::directory, 0, "a directory" + notRegular},
        {"fifo", NotAFile::fifo, 0, "a FIFO" + notRegular},
        {"zero", NotAFile::zeroDevice, 0, "a character device" + notRegular},
        {"large", std::nullopt, maxBytes + 1,
         "larger than " + std::to_string(maxBytes) + " bytes"},
    };
}

// Example: before "{\"a\":", after "}" and depth 2 give {"a":[[]]}.
std::string deeplyNestedJson(const std::string& before,
                             const std::string& after, std::size_t depth)
{
    return before + std::string(depth, '[') + std::string(depth, ']') + after;
}

// For a size row, head is written first and the file is then extended with zero bytes to row.size,
// so only the head carries real content.
void placeRefusedFile(const std::string& path, const RefusedFile& row,
                      const std::string& head)
{
    fs::remove_all(path);
    if (row.thing)
    {
        makeNotAFile(path, *row.thing);
        return;
    }
    // Throws instead of writing, because resize_file would cut a longer head short.
    if (head.size() > row.size)
    {
        throw std::runtime_error("the head of " + path + " is too large");
    }
    writeFile(path, head);
    fs::resize_file(path, row.size);
}

// The earlier value is kept only when the variable was set, so the destructor can tell an unset
// variable from an empty one.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) :
    name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
    {
        old_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

// Restores the earlier value, or removes the variable when it had none.
ScopedEnv::~ScopedEnv()
{
    if (old_)
    {
        setenv(name_.c_str(), old_->c_str(), 1);
    }
    else
    {
        unsetenv(name_.c_str());
    }
}

// mkdtemp fills in the XXXXXX in place, which is why tmpl is a writable string; the directory is
// created with mode 0700.
TempDir::TempDir(const std::string& prefix)
{
    std::string tmpl = (fs::temp_directory_path() / (prefix + ".XXXXXX"));
    if (mkdtemp(tmpl.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed: " + tmpl);
    }
    path_ = tmpl;
}

// Removes the whole tree and ignores errors, so the destructor does not throw.
TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace
{

// Starts argv[0] with the test's environment plus `extraEnv`, stdout and
// stderr appended to `outputPath` (kept when empty; stderr to `errorPath`
// when that is not empty, kept with `keepError`), stdin from /dev/null.
// The child leads a process group of its own (stop() signals the whole
// group, so what the child starts goes too) and is killed when the thread
// that started it dies, so no crash or _exit of a test leaves it behind.
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& extraEnv,
            const std::string& outputPath, const std::string& errorPath = {},
            bool keepError = false)
{
    // Environment items without '=' are dropped, a later item with the same name overwrites an
    // earlier one, and extraEnv overrides both.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        std::string item(*e);
        auto eq = item.find('=');
        if (eq != std::string::npos)
        {
            env[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : extraEnv)
    {
        env[k] = v;
    }
    // envp's pointers point into envItems' strings, so envItems must stay alive until execve; both
    // live until spawn() returns.
    std::vector<std::string> envItems;
    for (const auto& [k, v] : env)
    {
        envItems.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& item : envItems)
    {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    // Copied because execve needs non-const char* arguments.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
    {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    // The child reports a failed exec through this pipe (closed on exec).
    int report[2];
    // O_CLOEXEC closes the child's write end at a successful exec, so the parent's read sees end
    // of file; after a failed exec the parent reads the errno instead.
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    // Taken before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
    {
        int e = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " +
                                 std::strerror(e));
    }
    if (pid == 0)
    {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that has already gone would never send the death signal, so the child gives up
        // at once.
        if (getppid() != parent)
        {
            _exit(127);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
        {
            dup2(in, 0);
            close(in);
        }
        // With an empty outputPath, stdout and stderr stay the test's own; keepError leaves stderr
        // on the test's even when stdout is redirected.
        if (!outputPath.empty())
        {
            int out =
                open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0)
            {
                dup2(out, 1);
                if (!keepError)
                {
                    dup2(out, 2);
                }
                close(out);
            }
        }
        // Applied after the output redirection, so a separate error file replaces stderr in either
        // case.
        if (!errorPath.empty())
        {
            int err =
                open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
            {
                dup2(err, 2);
                close(err);
            }
        }
        // argp[0] is used as a path with no PATH search, so argv[0] must name the program's file.
        execve(argp[0], argp.data(), envp.data());
        int e = errno;
        [[maybe_unused]] auto n = write(report[1], &e, sizeof(e));
        _exit(127);
    }
    // Also here, so a signal to the group cannot come before the child
    // made it.
    setpgid(pid, pid);
    // The parent's copy of the write end must be closed, or the read below would never see end of
    // file.
    close(report[1]);
    int childErrno = 0;
    ssize_t n = 0;
    do
    {
        n = read(report[0], &childErrno, sizeof(childErrno));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full errno means the exec failed and the child is exiting with 127, so it is reaped here
    // before throwing; a read of 0 means the exec succeeded.
    if (n == sizeof(childErrno))
    {
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + argv[0] + ": " +
                                 std::strerror(childErrno));
    }
    return pid;
}

// A client connection to the bus at `address`; null when it cannot be
// made (the bus is not, or not yet, there).
tarnel::sd::BusPtr connectTo(const std::string& address)
{
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
    {
        return nullptr;
    }
    tarnel::sd::BusPtr bus(raw);
    // A bus client sends Hello when sd_bus_start runs, so a started connection has a unique name.
    sd_bus_set_address(bus.get(), address.c_str());
    sd_bus_set_bus_client(bus.get(), 1);
    if (sd_bus_start(bus.get()) < 0)
    {
        return nullptr;
    }
    return bus;
}

} // namespace

// Polls every 20 ms; done is checked before the deadline, so even a zero timeout checks it once.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns the sum of user and system CPU time in clock ticks, or -1 when the stat file cannot be
// parsed.
long cpuTicks(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (command) state ...": the command may hold spaces and ')', so
    // the fields are counted from its last ')'. utime and stime are the
    // 12th and 13th of them.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
    {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13; ++i)
    {
        if (!(fields >> field))
        {
            return -1;
        }
        // Field 1 here is the state, so fields 12 and 13 are the 14th and 15th fields of the whole
        // line.
        if (i >= 12)
        {
            ticks += std::strtol(field.c_str(), nullptr, 10);
        }
    }
    return ticks;
}

// Also returns false when the bus cannot be reached or the call fails, so a missing bus looks the
// same as a name with no owner.
bool busHasOwner(const std::string& address, const std::string& name)
{
    auto bus = connectTo(address);
    if (!bus)
    {
        return false;
    }
    sd_bus_message* raw = nullptr;
    int rc =
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &raw, "s", name.c_str());
    // Owned at once so the reply is freed on every return path.
    tarnel::sd::MessagePtr reply(raw);
    int has = 0;
    return rc >= 0 && sd_bus_message_read(reply.get(), "b", &has) >= 0 &&
           has != 0;
}

// The config lets any user own, send to and receive from any name, and it raises the
// per-connection limits, so tests are not blocked by policy or quotas.
PrivateBus::PrivateBus() : dir_("tarnel-bus")
{
    std::string socket = dir_.path() + "/system_bus_socket";
    std::string config = dir_.path() + "/bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
              "Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/"
              "busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=" +
                  socket +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow receive_sender=\"*\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "  </policy>\n"
                  "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                  "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                  "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                  "</busconfig>\n");
    // The daemon's output goes to daemon.log in the bus directory; that log is read back into the
    // error if the daemon fails to start.
    pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                  "--config-file=" + config},
                 {}, dir_.path() + "/daemon.log");
    // The daemon is ready once its socket accepts connections.
    address_ = "unix:path=" + socket;
    // Polls every 10 ms for up to 10 s; on timeout the daemon is killed and reaped here, because
    // the destructor does not run when the constructor throws.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true)
    {
        if (connectTo(address_))
        {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("private dbus-daemon did not start: " +
                                     readFile(dir_.path() + "/daemon.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set only once the daemon answers, so a failed start leaves DBUS_SYSTEM_BUS_ADDRESS as it
    // was.
    exported_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
    setenv("DBUS_STARTER_BUS_TYPE", "system", 1);
}

// SIGTERM goes to the daemon alone, not to its group, and the wait blocks until the daemon exits.
PrivateBus::~PrivateBus()
{
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool PrivateBus::hasOwner(const std::string& name) const
{
    return busHasOwner(address_, name);
}

// Polls every 20 ms and checks once more after the deadline, so a name that appears during the
// last sleep still counts.
bool PrivateBus::waitForName(const std::string& name,
                             std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (hasOwner(name))
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return hasOwner(name);
}

// Builds an empty skeleton of system directories under the temporary root and exports its path as
// TARNEL_ROOT.
TempRoot::TempRoot() : dir_("tarnel-root")
{
    for (const char* d :
         {"/var/lib", "/var/log", "/run/lock", "/etc/default", "/usr/share",
          "/usr/sbin", "/usr/bin", "/tmp", "/dev", "/sys", "/proc"})
    {
        fs::create_directories(dir_.path() + d);
    }
    exported_.emplace("TARNEL_ROOT", dir_.path());
}

// Streams decides where stderr goes: separate gives it a file of its own, errorToTest leaves it on
// the test's stderr, and any other value sends it into the output file.
Process::Process(std::vector<std::string> argv,
                 std::map<std::string, std::string> env, Streams streams) :
    outputDir_("tarnel-proc"),
    outputPath_(outputDir_.path() + "/output"),
    errorPath_(streams == Streams::separate ? outputDir_.path() + "/error"
                                            : std::string())
{
    pid_ = spawn(argv, env, outputPath_, errorPath_,
                 streams == Streams::errorToTest);
}

// Matches the ": runtime error: " marker found in undefined-behaviour sanitizer reports.
bool isUbsanReportLine(std::string_view line)
{
    return line.find(": runtime error: ") != std::string_view::npos;
}

namespace
{

// The report lines of what a child wrote go on to the test's standard
// error (isUbsanReportLine()).
void passOnUbsanReports(const std::string& output)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        if (isUbsanReportLine(line))
        {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

} // namespace

// Stops a child that is still running, with a 2 s grace, then passes on sanitizer reports from
// both outputs; exceptions are swallowed so the destructor does not throw.
Process::~Process()
{
    if (pid_ > 0 && !status_)
    {
        stop(std::chrono::seconds(2));
    }
    try
    {
        passOnUbsanReports(output());
        passOnUbsanReports(errorOutput());
    }
    catch (const std::exception&)
    {}
}

bool Process::running()
{
    if (status_)
    {
        return false;
    }
    // Seen exited but not reaped yet, the child's pid still names its
    // group: what the child left running goes with it, then it is reaped.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so no other process can get its pid before the group is
    // killed.
    if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        // A failing waitid, for example once the child has been reaped, counts as not running.
        return false;
    }
    // With WNOHANG and no exited child, si_pid keeps the 0 of the zeroed info.
    if (info.si_pid != pid_)
    {
        return true;
    }
    reap();
    return false;
}

void Process::reap()
{
    // The negative pid signals the whole group, including anything the child started; the child
    // itself stays a zombie until the waitpid below.
    kill(-pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR)
    {}
    status_ = st;
}

// Polls every 10 ms; returns the wait status once the child is reaped, or nothing on timeout,
// leaving the child running.
std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// Sends SIGTERM to the whole group and kills the group after the grace; returns -1 when no status
// could be obtained.
int Process::stop(std::chrono::milliseconds grace)
{
    if (!running())
    {
        return status_.value_or(-1);
    }
    kill(-pid_, SIGTERM);
    // wait() reaps through running(), which also kills anything left in the group.
    if (auto st = wait(grace))
    {
        return *st;
    }
    reap();
    return *status_;
}

std::string Process::output() const
{
    return readFile(outputPath_);
}

// Empty unless Streams::separate was given, because errorPath_ is then empty and readFile of it
// yields nothing.
std::string Process::errorOutput() const
{
    return readFile(errorPath_);
}

// status is set only for a normal exit; on timeout or death by signal it keeps ToolRun's default.
ToolRun runTool(std::vector<std::string> argv,
                std::map<std::string, std::string> env,
                std::chrono::milliseconds timeout)
{
    Process tool(std::move(argv), std::move(env), Process::Streams::separate);
    ToolRun run;
    const auto status = tool.wait(timeout);
    if (!status)
    {
        // A zero grace still sends SIGTERM first, then kills the group after a single check.
        tool.stop(std::chrono::milliseconds(0));
    }
    else if (WIFEXITED(*status))
    {
        run.status = WEXITSTATUS(*status);
    }
    run.out = tool.output();
    run.err = tool.errorOutput();
    return run;
}

std::string built(const std::string& relative)
{
    return buildDir() + "/" + relative;
}

// Forks count children that each create a temporary beside target, write part of it and wait to be
// killed, so the temporaries are left behind as a killed writer leaves them; throws when fewer
// than count were made.
void leaveKilledWriters(const std::string& target, int count)
{
    std::vector<pid_t> writers;
    for (int i = 0; i < count; ++i)
    {
        int ready[2];
        if (::pipe(ready) != 0)
        {
            // Any failure ends the loop early, and the count check below then throws.
            break;
        }
        const pid_t writer = ::fork();
        if (writer < 0)
        {
            // No writer to wait for; never kill(-1, ...) below.
            ::close(ready[0]);
            ::close(ready[1]);
            break;
        }
        if (writer == 0)
        {
            std::string tmpPath;
            const tarnel::UniqueFd tmp =
                tarnel::createTempBeside(target, tmpPath);
            tarnel::writeAll(tmp.get(), "half");
            (void)!::write(ready[1], tmp ? "r" : "x", 1);
            for (;;)
            {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // A child that died without writing gives end of file, which also counts as a failure.
        const bool made = ::read(ready[0], &byte, 1) == 1 && byte == 'r';
        ::close(ready[0]);
        // Recorded even on failure, so this writer is killed and reaped with the rest.
        writers.push_back(writer);
        if (!made)
        {
            break;
        }
    }
    for (const pid_t writer : writers)
    {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
    if (static_cast<int>(writers.size()) != count)
    {
        throw std::runtime_error("no temporary could be made beside " + target);
    }
}

bool ChildRun::exitedWith(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildRun::killedBySignal() const
{
    return WIFSIGNALED(status);
}

// Runs body in a forked child, giving it the write end of a pipe, and collects everything written
// to that pipe until every write end has closed.
ChildRun runCapturedChild(const std::function<void(int out)>& body)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    // Both ends are close-on-exec and owned by UniqueFd, so they close on every path, including a
    // failed fork.
    const tarnel::UniqueFd in(pipeFds[0]);
    tarnel::UniqueFd out(pipeFds[1]);
    const pid_t child = ::fork();
    if (child < 0)
    {
        throw std::runtime_error("fork failed");
    }
    if (child == 0)
    {
        // A body that throws makes the child exit with 99, and one that returns makes it exit with
        // 0; _exit skips atexit handlers and stream flushing in the child.
        int code = 0;
        try
        {
            body(out.get());
        }
        catch (...)
        {
            code = 99;
        }
        ::_exit(code);
    }
    // The parent's write end must be closed, or the read loop would never see end of file.
    out.reset();
    ChildRun run;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n > 0)
        {
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        else if (n == 0 || errno != EINTR)
        {
            break;
        }
    }
    while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR)
    {}
    return run;
}

} // namespace testbench
