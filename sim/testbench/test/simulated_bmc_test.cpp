#include "testbench/simulated_bmc.hpp"
#include "testbench/testbench.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// The reports of this test's own program, marked as such in what it
// prints: scripts/test counts a daemon's, not these.
std::string marked(std::string text)
{
    const std::string line = ": runtime error: ";
    for (auto at = text.find(line); at != std::string::npos;
         at = text.find(line, at))
    {
        text.replace(at, line.size(), ": runtime error (test's own): ");
        at += line.size();
    }
    return text;
}

// A test that ends without stopping its simulated BMC (a crash: no
// destructor runs) gets on its standard error what the simulation's logs
// hold all the same: the simulation tells it there when its owner ends,
// before it removes them. It runs on a build holding only the platform
// stand-in and, in place of shellsessd, a program that writes a UBSan
// report line and exits, until its start limit.
TEST(SimulatedBmc, ATestEndedWithoutItsStopGetsWhatTheLogsHold)
{
    const std::string standin = "sim/platform/platform-standin";
    ASSERT_TRUE(fs::exists(testbench::built(standin)))
        << testbench::built(standin) << " is not built";
    const testbench::TempDir build("tarnel-simulated-bmc-build");
    testbench::makeDirs(build.path() + "/sim/platform");
    fs::create_symlink(testbench::built(standin), build.path() + "/" + standin);
    const std::string report =
        "/src/sessions.cpp:12:5: runtime error: signed integer overflow: "
        "2147483647 + 1 cannot be represented in type 'int'";
    const std::string program = build.path() + "/daemons/shellsessd/shellsessd";
    testbench::writeFile(program, "#!/bin/sh\ncat >&2 <<'END'\n" + report +
                                      "\nEND\nexit 3\n");
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

    const testbench::TempDir told("tarnel-simulated-bmc-told");
    const std::string toldPath = told.path() + "/stderr";
    const testbench::ChildRun test = testbench::runCapturedChild([&](int out) {
        const int err =
            ::open(toldPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        const testbench::ScopedEnv fake("TARNEL_BUILD_DIR", build.path());
        const testbench::SimulatedBmc bmc;
        const std::string said =
            bmc.started() ? bmc.at("") : "not started: " + bmc.startOutput();
        (void)!::write(out, said.data(), said.size());
        ::_exit(0);
    });
    // The simulation's folder; the test bench's folder around it is the
    // ended test's, left to this one to remove.
    const fs::path root = test.output;
    ASSERT_TRUE(root.is_absolute()) << test.output;
    const fs::path simulation = root.parent_path();
    const fs::path folder = simulation.parent_path();
    const bool gone = testbench::waitUntil(
        [&] { return !fs::exists(simulation); }, std::chrono::seconds(120));
    const std::string text = testbench::readFile(toldPath);
    EXPECT_TRUE(gone) << "the simulation is still there";
    EXPECT_NE(text.find("sim: shellsessd: " + report + "\n"), std::string::npos)
        << marked(text);
    EXPECT_NE(text.find("sim: shellsessd: start limit hit (5 starts in 10 s); "
                        "not restarted\n"),
              std::string::npos)
        << marked(text);
    if (gone)
    {
        fs::remove_all(folder);
    }
}

} // namespace
