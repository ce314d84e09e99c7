// faultlog_bench: faultlogd's Commit as the fault log grows. One faultlogd
// per table size (10, 1,000 and 20,000 stored records, each on its own
// private bus and root, its cap equal to its size so every Commit drops the
// oldest record and stores one), timed call by call against the same
// Commit with a handful of records, and that against its floor: the same
// record inserted on a kept-open SQLite connection.
//
//   build/bench/faultlog/faultlog_bench [--calls N] [--runs N] [--smoke]
//
// Goal: Commit with 20,000 records within 1.2x of Commit with 10. Run
// under TMPDIR=/dev/shm for the figures on tmpfs (as `meson test
// --benchmark` does). Needs the built faultlogd (TARNEL_BUILD_DIR, default:
// the build dir this program sits in).
#include "tarnel/idl_db_function.h"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <array>
#include <bench/goal.hpp>
#include <bench/rounds.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace
{

constexpr const char* busName = "xyz.openbmc_project.Idl";
constexpr const char* faultlogd = "daemons/faultlogd/faultlogd";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "faultlog_bench: %s\n", what.c_str());
    std::exit(1);
}

struct DbClose
{
    void operator()(sqlite3* db) const
    {
        sqlite3_close(db);
    }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

struct StmtFinalize
{
    void operator()(sqlite3_stmt* s) const
    {
        sqlite3_finalize(s);
    }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

using tarnel::sd::BusPtr;
using tarnel::sd::MessagePtr;

Db openDb(const std::string& file)
{
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
    {
        die("cannot open " + file);
    }
    return db;
}

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        die(std::string(sql) + ": " + sqlite3_errmsg(db));
    }
}

// A record as Commit stores it, inserted with a prepared statement.
class Inserter
{
public:
    explicit Inserter(sqlite3* db) : db_(db)
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "insert into tblidl values(?,?,?,?,?,?,?,?)",
                               -1, &raw, nullptr) != SQLITE_OK)
        {
            die(std::string("prepare insert: ") + sqlite3_errmsg(db));
        }
        stmt_.reset(raw);
    }

    void insert(int64_t id, const std::string& name, int webres)
    {
        sqlite3_stmt* s = stmt_.get();
        data_.fill(0);
        name.copy(data_.data(), IDL_TEXT_SIZE - 1);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, 1700000000000LL + id);
        sqlite3_bind_int64(s, 3, 2849);
        sqlite3_bind_text(s, 4, "Slot / Connector", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 5, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, "Info", -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 7, webres);
        sqlite3_bind_blob(s, 8, data_.data(), data_.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE)
        {
            die(std::string("insert: ") + sqlite3_errmsg(db_));
        }
        sqlite3_reset(s);
    }

private:
    sqlite3* db_;
    Stmt stmt_;
    std::array<char, IDL_DATA_SIZE> data_{};
};

// One faultlogd holding `records` records, its cap equal to that number.
class Store
{
public:
    explicit Store(int records) :
        records_(records), dbFile_(root_.path() + IDL_DB_PATH)
    {
        testbench::writeFile(
            root_.path() + "/var/lib/phosphor-logging/idl_msg_config.json",
            R"({"idlcap": )" + std::to_string(records) +
                R"(, "logtype": "idl", "idl": []})");
        // The first start creates the tables; the records go in while the
        // daemon is down, so that it reads the next identifier after them.
        start();
        daemon_->stop();
        {
            Db db = openDb(dbFile_);
            exec(db.get(), "begin");
            Inserter in(db.get());
            for (int id = 1; id <= records; ++id)
            {
                in.insert(id, "Stored_" + std::to_string(id),
                          IDL_WEBRES_RESOLVED);
            }
            exec(db.get(), "commit");
        }
        start();
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0)
        {
            die("sd_bus_new");
        }
        client_.reset(raw);
        // The connection is made whole now (its Hello answered): sd-bus
        // would finish it at its first call, and the bus daemon drops a
        // connection still not authenticated after 30 s, while the other
        // stores are timed first.
        const char* unique = nullptr;
        if (sd_bus_set_address(raw, bus_.address().c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0 ||
            sd_bus_get_unique_name(raw, &unique) < 0)
        {
            die("cannot connect to " + bus_.address());
        }
    }

    int records() const
    {
        return records_;
    }
    const std::string& dbFile() const
    {
        return dbFile_;
    }

    // One Commit of a new informational record (a new name each call, so
    // none is refused as a repeat).
    void commit()
    {
        std::string name = "Bench_" + std::to_string(next_++);
        const char* params[] = {name.c_str(), nullptr};
        sd_bus_message* rawCall = nullptr;
        sd_bus_message_new_method_call(
            client_.get(), &rawCall, busName,
            "/xyz/openbmc_project/idl/internal/manager",
            "xyz.openbmc_project.Idl.Internal.Manager", "Commit");
        MessagePtr m(rawCall);
        sd_bus_message_append(m.get(), "usssb", 2849u, "Slot / Connector",
                              name.c_str(), "Info", 0);
        sd_bus_message_append_strv(m.get(), const_cast<char**>(params));
        tarnel::sd::Error error;
        sd_bus_message* rawReply = nullptr;
        uint32_t id = 0;
        int r = sd_bus_call(client_.get(), m.get(), 0, &error, &rawReply);
        MessagePtr reply(rawReply);
        if (r >= 0)
        {
            r = sd_bus_message_read(reply.get(), "u", &id);
        }
        std::string message = error.message ? error.message : "answer 0";
        if (r < 0 || id <= 1)
        {
            die("Commit failed: " + message + "\n" + daemon_->output());
        }
    }

private:
    void start()
    {
        daemon_ = std::make_unique<testbench::Daemon>(
            testbench::built(faultlogd), busName,
            std::map<std::string, std::string>{
                {"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()},
                {"TARNEL_ROOT", root_.path()}});
        if (auto started = daemon_->start(); !started)
        {
            die(started.message());
        }
    }

    int records_;
    testbench::PrivateBus bus_;
    testbench::TempDir root_{"faultlog-bench"};
    std::string dbFile_;
    std::unique_ptr<testbench::Daemon> daemon_;
    BusPtr client_;
    int next_ = 0;
};

// The floor: the same record inserted on a connection kept open, into a
// copy of the small store's table.
class Floor
{
public:
    explicit Floor(const Store& like) : file_(dir_.path() + "/floor.db")
    {
        std::filesystem::copy_file(like.dbFile(), file_);
        db_ = openDb(file_);
        in_ = std::make_unique<Inserter>(db_.get());
    }

    void insert()
    {
        ++next_;
        in_->insert(next_, "Floor_" + std::to_string(next_), IDL_WEBRES_INFO);
    }

private:
    testbench::TempDir dir_{"faultlog-floor"};
    std::string file_;
    Db db_;
    std::unique_ptr<Inserter> in_;
    int64_t next_ = 1000000;
};

struct Scaling
{
    Store* store;
    std::vector<double> us = {};        // median Commit per run
    std::vector<double> vsHandful = {}; // against Commit with 10 records
};

} // namespace

int main(int argc, char** argv)
{
    auto args = bench::parseArgs(argc, argv, {.calls = 2000, .runs = 5});
    if (!args.rest.empty())
    {
        std::fprintf(stderr, "usage: faultlog_bench [--calls N] [--runs N] "
                             "[--smoke]\n");
        return 2;
    }

    Store handful(10);
    Store thousand(1000);
    Store large(20000);
    Floor floor(handful);
    std::printf("faultlog bench: %d Commit calls per pair in each of %d runs, "
                "databases in %s\n",
                args.calls, args.runs,
                std::filesystem::temp_directory_path().c_str());

    std::vector<double> floorUs;
    std::vector<double> handfulUs;
    std::vector<double> handfulVsFloor;
    std::vector<Scaling> rows = {{&thousand}, {&large}};
    for (int run = 0; run < args.runs; ++run)
    {
        auto p = bench::alternate(
            args.calls, [&](int) { handful.commit(); },
            [&](int) { floor.insert(); });
        floorUs.push_back(p.floor());
        handfulUs.push_back(p.measured());
        handfulVsFloor.push_back(p.ratio());
        for (auto& row : rows)
        {
            auto q = bench::alternate(
                args.calls, [&](int) { row.store->commit(); },
                [&](int) { handful.commit(); });
            row.us.push_back(q.measured());
            row.vsHandful.push_back(q.ratio());
        }
    }

    std::printf("  %-28s %10s %14s\n", "records stored", "Commit us",
                "vs 10 records");
    std::printf("  %-28d %10.1f %13.2fx\n", handful.records(),
                bench::median(handfulUs), 1.0);
    for (const auto& row : rows)
    {
        std::printf("  %-28d %10.1f %13.2fx\n", row.store->records(),
                    bench::median(row.us), bench::median(row.vsHandful));
    }
    std::printf("  %-28s %10.1f   (Commit with 10 records: %.2fx)\n",
                "floor: kept-open insert", bench::median(floorUs),
                bench::median(handfulVsFloor));

    bench::Goals goals(args);
    goals.atMost("Commit 20,000 / 10 records", rows.back().vsHandful, 1.2);
    return goals.exitCode();
}
