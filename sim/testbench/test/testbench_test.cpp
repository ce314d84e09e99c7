#include "tarnel/read_file.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/capture.hpp"
#include "testbench/file_modes.hpp"
#include "testbench/testbench.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{

// True while `pid` is a live process (neither gone nor a zombie).
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
    {
        return false;
    }
    // "pid (comm) S ...": the state follows the last ')'.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           line[close + 2] != 'Z';
}

// Waits until `pid` is no longer alive; false when it still is.
bool gone(pid_t pid)
{
    return testbench::waitUntil([&] { return !alive(pid); });
}

TEST(TestBench, privateBusesAreSeparate)
{
    testbench::PrivateBus first;
    std::string firstAddress = first.address();
    {
        testbench::PrivateBus second;
        EXPECT_NE(second.address(), firstAddress);
        EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), second.address());
    }
    EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), firstAddress);
}

TEST(TestBench, systemBusClientsReachThePrivateBus)
{
    testbench::PrivateBus bus;
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&raw), 0);
    tarnel::sd::BusPtr conn(raw);
    ASSERT_GE(
        sd_bus_request_name(conn.get(), "xyz.openbmc_project.TestBench", 0), 0);
    EXPECT_TRUE(bus.hasOwner("xyz.openbmc_project.TestBench"));
    conn.reset();
    EXPECT_FALSE(bus.waitForName("xyz.openbmc_project.TestBench",
                                 std::chrono::milliseconds(100)));
}

TEST(TestBench, tempRootIsExportedAndRemoved)
{
    std::string path;
    {
        testbench::TempRoot root;
        path = root.path();
        EXPECT_EQ(std::getenv("TARNEL_ROOT"), path);
        EXPECT_TRUE(std::filesystem::is_directory(root.at("/var/lib")));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestBench, processOutputAndExitStatus)
{
    testbench::Process p({"/bin/sh", "-c", "echo hello; exit 3"});
    auto st = p.wait(std::chrono::seconds(5));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(WEXITSTATUS(*st), 3);
    EXPECT_EQ(p.output(), "hello\n");
}

TEST(TestBench, runToolKeepsStdoutAndStderrApart)
{
    auto run = testbench::runTool(
        {"/bin/sh", "-c", "echo out; echo \"err $X\" >&2; exit 3"},
        {{"X", "x"}});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err x\n");
}

// UBSan's reports go to a program's standard error whatever log_path says:
// the report lines a child wrote, and only those, reach the test's own
// when the child is let go, merged with its stdout or apart.
TEST(TestBench, processPassesOnUbsanReportLines)
{
    const std::string report =
        "x.cpp:3:7: runtime error: signed integer overflow";
    for (const auto streams : {testbench::Process::Streams::merged,
                               testbench::Process::Streams::separate})
    {
        std::string passedOn;
        {
            testbench::StderrCapture capture;
            {
                testbench::Process child(
                    {"/bin/sh", "-c",
                     "echo plain; echo \"$R\" >&2; echo after >&2"},
                    {{"R", report}}, streams);
                ASSERT_TRUE(child.wait(std::chrono::seconds(20)));
            }
            passedOn = capture.text();
        }
        EXPECT_EQ(passedOn, report + "\n");
    }
}

TEST(TestBench, childrenDieWithTheTestProcess)
{
    // A test process that starts a child and leaves by _exit (no
    // destructor runs): the child must not outlive it.
    // The child's output folder, left by the _exit, goes with this one.
    testbench::TempDir scratch;
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
        close(pids[0]);
        setenv("TMPDIR", scratch.path().c_str(), 1);
        auto* child = new testbench::Process({"/bin/sleep", "1000"});
        pid_t pid = child->pid();
        [[maybe_unused]] auto n = write(pids[1], &pid, sizeof(pid));
        _exit(0);
    }
    close(pids[1]);
    pid_t child = -1;
    ASSERT_EQ(read(pids[0], &child, sizeof(child)), sizeof(child));
    close(pids[0]);
    ASSERT_EQ(waitpid(test, nullptr, 0), test);
    EXPECT_TRUE(gone(child));
}

TEST(TestBench, whatAChildStartsGoesWithIt)
{
    testbench::Process p({"/bin/sh", "-c", "sleep 1000 & echo $!; wait"});
    std::string output;
    ASSERT_TRUE(testbench::waitUntil([&] {
        output = p.output();
        return output.find('\n') != std::string::npos;
    })) << output;
    pid_t grandchild = std::stoi(output);
    ASSERT_TRUE(alive(grandchild));
    p.stop();
    EXPECT_TRUE(gone(grandchild));
}

TEST(TestBench, aChildThatExitsTakesItsGroupAlong)
{
    testbench::Process p({"/bin/sh", "-c", "sleep 1000 & echo $!"});
    ASSERT_TRUE(p.wait(std::chrono::seconds(10)).has_value());
    pid_t grandchild = std::stoi(p.output());
    EXPECT_TRUE(gone(grandchild));
}

TEST(TestBench, aMissingProgramIsAnError)
{
    EXPECT_THROW(testbench::Process({"/nonexistent/program"}),
                 std::runtime_error);
}

TEST(TestBench, cpuTicksOfAProcessWhateverItsCommandName)
{
    // A command name with spaces and a parenthesis, which a reader
    // counting the fields from the first ')' shifts.
    testbench::TempDir dir;
    const std::string program = dir.path() + "/a) b c";
    std::filesystem::create_symlink("/bin/sh", program);
    testbench::Process busy({program, "-c", "while :; do :; done"});
    EXPECT_TRUE(testbench::waitUntil([&] {
        return testbench::cpuTicks(busy.pid()) > 0;
    })) << testbench::readFile("/proc/" + std::to_string(busy.pid()) + "/stat");
    busy.stop();
    EXPECT_EQ(testbench::cpuTicks(busy.pid()), -1);
}

TEST(TestBench, waitUntilAsksAgainUntilTheConditionHolds)
{
    int asked = 0;
    EXPECT_TRUE(testbench::waitUntil([&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(testbench::waitUntil([] { return false; },
                                      std::chrono::milliseconds(50)));
}

// Each refused-file row is what it says, placed over whatever stood at the
// path, and is refused by lib/common's bounded read for the reason it
// names.
TEST(TestBench, refusedFilesAreRefusedForTheirReason)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/file";
    const std::size_t bound = 100;
    testbench::writeFile(path, "before");
    // Each row in turn over the one before.
    for (const auto& row : testbench::refusedFiles(bound))
    {
        SCOPED_TRACE(row.name);
        testbench::placeRefusedFile(path, row, "head");
        const auto got = tarnel::readRegularFile(path, bound);
        EXPECT_FALSE(got.ok());
        EXPECT_EQ(got.reason, row.reason);
        if (!row.thing)
        {
            EXPECT_EQ(std::filesystem::file_size(path), bound + 1);
            EXPECT_EQ(testbench::readFile(path).substr(0, 4), "head");
        }
    }
}

// The file-mode table is what fopen() does; a writer that gives
// every new file 0644 whatever the umask fails it.
TEST(TestBench, fopenPassesTheFileModeTable)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/file";
    testbench::expectFopenModes({{path, "old"}}, [&] {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("new", file);
        std::fclose(file);
    });

    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercepted(
            ::testing::ScopedFakeTestPartResultReporter::
                INTERCEPT_ONLY_CURRENT_THREAD,
            &failures);
        testbench::expectFopenModes({{path, "old"}}, [&] {
            std::filesystem::remove(path);
            testbench::writeFile(path, "new");
            ::chmod(path.c_str(), 0644);
        });
    }
    // All rows but a new file under umask 022 and an old file of 0644.
    EXPECT_EQ(failures.size(), 4);
}

// A child's output is kept up to where it died, and its end is told apart:
// returned, thrown, aborted.
TEST(TestBench, runCapturedChildKeepsTheOutputOfAChildThatDied)
{
    const auto say = [](int out, const char* text) {
        (void)!::write(out, text, std::strlen(text));
    };
    const testbench::ChildRun returned =
        testbench::runCapturedChild([&](int out) { say(out, "done"); });
    EXPECT_EQ(returned.output, "done");
    EXPECT_TRUE(returned.exitedWith(0));

    const testbench::ChildRun thrown =
        testbench::runCapturedChild([&](int out) {
            say(out, "before ");
            throw std::runtime_error("x");
        });
    EXPECT_EQ(thrown.output, "before ");
    EXPECT_TRUE(thrown.exitedWith(99));

    const testbench::ChildRun aborted =
        testbench::runCapturedChild([&](int out) {
            say(out, "before ");
            std::abort();
        });
    EXPECT_EQ(aborted.output, "before ");
    EXPECT_TRUE(aborted.killedBySignal());
    EXPECT_EQ(WTERMSIG(aborted.status), SIGABRT);
}

} // namespace
