// seldump's export of a large event log against the same query written as
// CSV by the sqlite3 command-line shell, alternated run by run on the same
// database.
//   seldump_bench [--smoke] [--calls N] [--runs N] [--events N]
#include "bench/goal.hpp"
#include "bench/same_core.hpp"
#include "tarnel/sel_db_function.h"
#include "testbench/testbench.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here so posix_spawnp can hand the benchmark's own environment to each child.
extern char** environ;

namespace
{

// Passed to the sqlite3 shell as its SQL argument: the newest event comes first.
constexpr const char* kQuery =
    "select ID,TMS,MSG,RES,SEV,ATL,ASSOC,WEBRES from tblsel order by id desc";

// Fills tblsel (made by the base library's own CREATE statement) with
// `events` rows shaped like the logging service's.
void fillEvents(const std::string& path, int events)
{
    // Anything but 1 from dbCreat ends the benchmark with status 2 before any row is written.
    if (dbCreat() != 1)
    {
        std::fprintf(stderr, "cannot create the event tables\n");
        std::exit(2);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction around every insert, so SQLite does not commit once per row.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Thirteen values per row: seven are bound per event, the rest are fixed literals.
    sqlite3_prepare_v2(db,
                       "insert into tblsel values(?,?,?,?,?,?,'',0,'Fan',"
                       "?,'','','evt')",
                       -1, &insert, nullptr);
    for (int id = 1; id <= events; ++id)
    {
        // Names cycle over Fan0 to Fan15; for example, id 17 gives Fan1 and SENSOR_DATA=17.
        const std::string name = "Fan" + std::to_string(id % 16);
        const std::string atl = "CALLOUT_DEVICE_PATH=Fan:" + name +
                                "|SENSOR_DATA=" + std::to_string(id % 255);
        sqlite3_bind_int(insert, 1, id);
        // Each id is 1000 after the previous one, so id order and time order agree.
        sqlite3_bind_int64(insert, 2, 1781244060000LL + id * 1000LL);
        // Every third id gets the message with a comma, which a CSV writer has to quote.
        sqlite3_bind_text(insert, 3,
                          id % 3 ? "xyz.openbmc_project.Sensor.Threshold.High"
                                 : "xyz.openbmc_project.Fan, stalled",
                          -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, id % 2);
        sqlite3_bind_int(insert, 5, id % 8);
        // TRANSIENT makes SQLite copy these strings, because atl and name die at the end of the
        // iteration; the literal messages can stay STATIC.
        sqlite3_bind_text(insert, 6, atl.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // Reset lets the same prepared statement run again with the next row's bindings.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Runs `argv` (no shell) with its standard output in `out`; exits the
// benchmark when it fails.
void runTo(const std::vector<std::string>& argv, const std::string& out)
{
    // The child's standard output is opened on out, truncated, so each run rewrites the file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv)
    {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH, so "sqlite3" is found by name; args points into argv's strings,
    // which stay alive for the call.
    int rc =
        posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A spawn error, a failed wait, a death by signal or a nonzero exit all end the benchmark with
    // status 2.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(2);
    }
}

long fileSize(const std::string& path)
{
    return static_cast<long>(testbench::readFile(path).size());
}

} // namespace

int main(int argc, char** argv)
{
    auto args = bench::parseArgs(argc, argv, {.calls = 5, .runs = 3});
    // Every --events in the list is read, so the last one wins; values below 1 become 1.
    int events = args.smoke ? 1000 : 100000;
    for (std::size_t i = 0; i + 1 < args.rest.size(); ++i)
    {
        if (args.rest[i] == "--events")
        {
            events = std::max(1, std::atoi(args.rest[i + 1].c_str()));
        }
    }

    testbench::TempRoot root;
    testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
    const std::string db = root.at(SEL_DB_PATH);
    fillEvents(db, events);
    const testbench::TempDir out("seldump-bench");
    const std::string tool = testbench::built("tools/seldump/seldump");
    const std::string csv = out.path() + "/sel_info.csv";
    const std::string shellCsv = out.path() + "/shell.csv";

    // seldump writes sel_info.csv into out, and its standard output is discarded; the call index
    // is unused.
    auto seldump = [&](int) { runTo({tool, out.path()}, "/dev/null"); };
    auto shell = [&](int) {
        runTo({"sqlite3", "-csv", "-readonly", db, kQuery}, shellCsv);
    };

    bench::Goals goals(args);
    std::vector<double> ratios;
    double seldumpMs = 0;
    double shellMs = 0;
    // Both programs run on one core.
    const bench::OnServiceCore oneCore;
    // Each run overwrites both times, so the printed times are the last run's; every run's ratio
    // is kept.
    for (int run = 0; run < args.runs; ++run)
    {
        auto paired = bench::alternate(args.calls, seldump, shell);
        ratios.push_back(paired.ratio());
        seldumpMs = paired.measured() / 1000;
        shellMs = paired.floor() / 1000;
    }
    // The sizes are those of the files from the last alternation.
    std::printf("%d events: seldump %.1f ms (%ld bytes), sqlite3 -csv %.1f "
                "ms (%ld bytes)\n",
                events, seldumpMs, fileSize(csv), shellMs, fileSize(shellCsv));
    // seldump may take at most 1.5 times the shell's time.
    goals.atMost("seldump / sqlite3 -csv", ratios, 1.5);
    return goals.exitCode();
}
