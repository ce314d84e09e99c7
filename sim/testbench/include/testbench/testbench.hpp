// The test bench shared by every component's tests:
//  - TempDir: a fresh directory removed with its content;
//  - PrivateBus: a private dbus-daemon of type system, exported through
//    DBUS_SYSTEM_BUS_ADDRESS for the lifetime of the object;
//  - TempRoot: a temporary root exported through TARNEL_ROOT;
//  - Process: a child program (a daemon under test) started with extra
//    environment, waited for on the bus, and stopped; it leads a process
//    group of its own, which goes with it, and it dies with the test;
//  - runTool: a one-shot program run to its end, stdout and stderr apart;
//  - makeNotAFile, refusedFiles: what a test puts where a file is expected;
//  - deeplyNestedJson: JSON text every reader of outside JSON refuses;
//  - leaveKilledWriters: temporaries of writers killed mid-write;
//  - runCapturedChild: a function run in a forked child, its output and end;
//  - BusTest: a gtest fixture holding a PrivateBus and a TempRoot.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace testbench
{

// The build and source trees (set by meson for every test).
std::string buildDir();
std::string sourceDir();

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes a whole file, creating its parent directories.
void writeFile(const std::string& path, const std::string& content);
// Creates a directory and its parents.
void makeDirs(const std::string& path);

// What a test puts at a path in place of a regular file, to see the code
// under test refuse it: a directory, a FIFO without a writer (opening it
// for reading would block), a symbolic link to such a FIFO (made beside the
// path, under its name followed by ".fifo"), or a symbolic link to
// /dev/zero (endless).
// For code that writes, nullDevice: a character device with the null
// device's numbers made at the path itself (a file is linked to the null
// device to switch it off), so that a writer that wrongly renames over it
// replaces the test's node, never the machine's; a process that may not
// make devices gets a link to /dev/null, which it cannot replace either.
enum class NotAFile
{
    directory,
    fifo,
    fifoLink,
    zeroDevice,
    nullDevice,
};
// Makes it at `path` (whose parent exists); throws std::runtime_error
// when it cannot.
void makeNotAFile(const std::string& path, NotAFile kind);

// A row of the table an opener of a file by its path is tested with where
// it leaves the reading to another (SQLite): what stands at the path, and
// its name for a trace.
struct NotAFileRow
{
    const char* what;
    NotAFile thing;
};
// Its four rows: a FIFO without a writer, a link to one, a directory and a
// link to /dev/zero.
std::vector<NotAFileRow> notAFiles();
// Puts `kind` at `path` (whose parent exists), removing what stood there
// first, and the FIFO a link row left beside it.
void placeNotAFile(const std::string& path, NotAFile kind);

// A row of the table every bounded reader of an outside file is tested
// with (lib/common's tarnel::readRegularFile): what stands at the path and
// the reason the reader refuses it for.
struct RefusedFile
{
    const char* name;              // "dir", "fifo", "zero", "large"
    std::optional<NotAFile> thing; // nullopt: a regular file of `size`
    std::size_t size = 0;          // one byte beyond the reader's bound
    std::string reason;            // "a FIFO, not a regular file",
                                   // "larger than 4194304 bytes"
};
// The four rows for a reader bound to `maxBytes`: a directory, a FIFO
// without a writer, a link to /dev/zero and a file one byte too large.
std::vector<RefusedFile> refusedFiles(std::size_t maxBytes);
// Puts the row's thing at `path`, removing what stood there (the parent
// must exist). The large file begins with `head` (content the reader would
// take, so that only the bound refuses it) and is sparse beyond it.
void placeRefusedFile(const std::string& path, const RefusedFile& row,
                      const std::string& head = "");

// JSON text nested `depth` lists deep (100,000: 200 KB), put where a
// reader of outside JSON expects a value: `before` + the lists + `after`
// ("{\"zones\":" and "}"). Every reader refuses it ("nested deeper than 64
// levels") instead of overflowing the stack on it; a reader with a small
// bound on its file gets fewer levels.
std::string deeplyNestedJson(const std::string& before = "",
                             const std::string& after = "",
                             std::size_t depth = 100000);

// True when some connection owns `name` on the bus at `address`.
bool busHasOwner(const std::string& address, const std::string& name);

// The CPU time (user and system, in clock ticks: sysconf(_SC_CLK_TCK) a
// second) process `pid` has used so far; -1 when its /proc entry cannot be
// read (the process is gone).
long cpuTicks(int pid);

// Asks `done` every 20 ms until it holds: true then, false when it still
// does not after `timeout` (a bound for a hung daemon, never a measure).
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sets an environment variable while it lives; restores the old value.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets the process's umask while it lives (children inherit it); restores
// the old one.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask))
    {}
    ~ScopedUmask()
    {
        ::umask(old_);
    }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "tarnel");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const
    {
        return path_;
    }

private:
    std::string path_;
};

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const
    {
        return address_;
    }
    // True when some connection owns `name`.
    bool hasOwner(const std::string& name) const;
    // Polls until `name` is owned; false on timeout.
    bool waitForName(
        const std::string& name,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    TempDir dir_;
    std::string address_;
    int pid_ = -1;
    std::optional<ScopedEnv> exported_;
};

class TempRoot
{
public:
    TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const
    {
        return dir_.path();
    }
    // The rooted form of a fixed path, e.g. at("/var/lib/x").
    std::string at(const std::string& fixedPath) const
    {
        return dir_.path() + fixedPath;
    }

private:
    TempDir dir_;
    std::optional<ScopedEnv> exported_;
};

class Process
{
public:
    // Where the child's stderr goes: with stdout to output(), apart to
    // errorOutput(), or to the test's own stderr (what it writes there
    // goes on to the test's output, also after the test, for a process
    // that outlives it: a reader of that output waits for its end).
    enum class Streams
    {
        merged,
        separate,
        errorToTest,
    };

    // argv[0] is the program's path. `env` is added to (or overrides) the
    // current environment of the test. The child gets SIGKILL when the
    // thread that made this object ends (and so when the test ends in any
    // way): make it on the test's main thread.
    Process(std::vector<std::string> argv,
            std::map<std::string, std::string> env = {},
            Streams streams = Streams::merged);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const
    {
        return pid_;
    }
    // True while the child runs.
    bool running();
    // SIGTERM to the child's process group, then SIGKILL after `grace`;
    // returns the wait status (or the status it already exited with).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Waits for the child to exit by itself; nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Path of the file that holds the child's stdout and stderr.
    const std::string& outputPath() const
    {
        return outputPath_;
    }
    std::string output() const;
    // The child's stderr with Streams::separate (else empty).
    std::string errorOutput() const;

private:
    // Kills what is left of the child's process group and reaps the child.
    void reap();

    TempDir outputDir_;
    std::string outputPath_;
    std::string errorPath_;
    int pid_ = -1;
    std::optional<int> status_;
};

// What a one-shot program did: its exit status (-1 when it did not exit by
// itself) and what it wrote to stdout and to stderr.
struct ToolRun
{
    int status = -1;
    std::string out;
    std::string err;
};

// True for a UBSan report line, as the runtime writes it. UBSan writes its
// reports to the program's standard error whatever its log_path says
// (GCC's runtime beside ASan's), so the bench passes such lines of the
// programs it starts on to the test's own, where scripts/test counts them.
bool isUbsanReportLine(std::string_view line);

// Runs `argv` (argv[0] the program's path, `env` added to the test's) to
// its end; a program still running after `timeout` is killed. Its UBSan
// report lines go on to the test's standard error.
ToolRun runTool(std::vector<std::string> argv,
                std::map<std::string, std::string> env = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The path of a program built in this tree, e.g.
// built("daemons/faultlogd/faultlogd").
std::string built(const std::string& relative);

// Writers of `target` killed mid-write: `count` processes at work at once,
// each with a half-written temporary file beside the target (lib/common's
// tarnel/temp_file.hpp, as every writer of a kept file makes it), then
// killed. Their temporaries stay behind, for the next write to remove.
void leaveKilledWriters(const std::string& target, int count);

// What a function run in a forked child of the test wrote to the
// descriptor it is given, and how the child ended: for code that may abort
// the process (a library's assertion) or must run as another user. The
// child ends with status 0 when `body` returns, 99 when it throws; what it
// wrote before it died is kept.
struct ChildRun
{
    std::string output;
    int status = 0; // as waitpid gives it

    bool exitedWith(int code) const;
    bool killedBySignal() const;
};
ChildRun runCapturedChild(const std::function<void(int out)>& body);

class BusTest : public ::testing::Test
{
protected:
    PrivateBus bus;
    TempRoot root;
};

} // namespace testbench
