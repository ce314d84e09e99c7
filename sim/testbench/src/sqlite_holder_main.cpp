// sqlite-holder PATH: for tests, another process with a connection to the
// SQLite database at PATH (testbench/sqlite_holder.hpp). Each line of its
// standard input runs as SQL on that connection, and SQLite's code of it is
// written as one line on its standard output. It waits for no lock unless
// its SQL sets a busy timeout (PRAGMA busy_timeout). Two lines are its own:
// ".every MS SQL" runs SQL at once and answers its code (21 when MS is no
// number), then runs it again every MS milliseconds in a thread of its own;
// ".stop" ends that and answers the code of the first run that failed, the
// first one included, 0 when none did. Any other line ends it too (a run
// under way completes first). It ends at
// the end of its input, closing the connection; exit status 1 when the
// database cannot be opened.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace
{

// Runs `sql` on `db` every `interval` after a first run (`failure`: the
// first run's code when it failed), until it is stopped. The connection
// is the thread's while it runs.
class Repeater
{
public:
    Repeater(sqlite3* db, std::string sql, std::chrono::milliseconds interval,
             int failure) :
        failure_(failure),
        thread_([this, db, sql = std::move(sql),
                 interval](const std::stop_token& stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            for (;;)
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, stop, interval, [] { return false; });
                if (stop.stop_requested())
                {
                    return;
                }
                const int rc =
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
                if (rc != SQLITE_OK && failure_ == SQLITE_OK)
                {
                    failure_ = rc;
                }
            }
        })
    {}

    // The code of the first run that failed, 0 when none did.
    int stop()
    {
        thread_.request_stop();
        thread_.join();
        return failure_;
    }

private:
    int failure_; // the thread's until it is joined
    std::jthread thread_;
};

// ".every MS SQL" taken apart; nothing when MS is no number.
std::optional<std::pair<std::chrono::milliseconds, std::string>>
    everyLine(std::string_view rest)
{
    int ms = 0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), ms);
    if (error != std::errc() || ms < 0 || end == rest.data() + rest.size() ||
        *end != ' ')
    {
        return std::nullopt;
    }
    return std::pair(std::chrono::milliseconds(ms), std::string(end + 1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: sqlite-holder PATH\n", stderr);
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
    {
        std::fprintf(stderr, "sqlite-holder: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    constexpr std::string_view every = ".every ";
    std::optional<Repeater> repeating;
    std::string line;
    while (std::getline(std::cin, line))
    {
        const int failed = repeating ? repeating->stop() : SQLITE_OK;
        repeating.reset();
        int answer = SQLITE_OK;
        if (line == ".stop")
        {
            answer = failed;
        }
        else if (line.starts_with(every))
        {
            auto parts = everyLine(std::string_view(line).substr(every.size()));
            if (parts)
            {
                answer = sqlite3_exec(db, parts->second.c_str(), nullptr,
                                      nullptr, nullptr);
                repeating.emplace(db, std::move(parts->second), parts->first,
                                  answer);
            }
            else
            {
                answer = SQLITE_MISUSE;
            }
        }
        else
        {
            answer = sqlite3_exec(db, line.c_str(), nullptr, nullptr, nullptr);
        }
        std::cout << answer << std::endl;
    }
    if (repeating)
    {
        repeating->stop();
    }
    sqlite3_close(db);
    return 0;
}
