// dbhubd as a process on a private bus under a temporary root, and a client
// of its db_operate interface.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <testbench/daemon.hpp>
#include <testbench/started.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace dbhub::test
{

// The bus name, object path and interface the daemon serves and the proxy calls.
inline constexpr const char* service = "xyz.openbmc_project.data_center";
inline constexpr const char* path = "/xyz/openbmc_project/data_center";
inline constexpr const char* iface =
    "xyz.openbmc_project.data_center.db_operate";
// The error name that errorOf returns for a refused argument.
inline constexpr const char* invalidArgs =
    "org.freedesktop.DBus.Error.InvalidArgs";

using ::testing::HasSubstr;
using ::testing::Not;
using Values = std::map<std::string, sdbus::Variant>;
using Strings = std::vector<std::string>;

// Each test runs against the daemon that SetUp starts and reaches it through proxy.
class DbhubTest : public testbench::BusTest
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(start());
    }

    std::string logPath() const
    {
        return root.at("/tmp/dbhubd.log");
    }

    std::string dbFile() const
    {
        return root.at("/var/lib/datacenter.db");
    }

    // The daemon started (its reason when not) and a client connected;
    // a case asserts it, so that it stops at a start that failed.
    [[nodiscard]] ::testing::AssertionResult
        start(const std::vector<std::string>& args = {})
    {
        return testbench::connectOnceStarted(daemon.start(args),
                                             [this] { connect(); });
    }

    [[nodiscard]] ::testing::AssertionResult
        restart(const std::vector<std::string>& args = {})
    {
        // The proxy is created on connection, so it is dropped first. Both are dropped before the
        // daemon restarts, so no client outlives the process it talked to.
        proxy.reset();
        connection.reset();
        return testbench::connectOnceStarted(daemon.restart(args),
                                             [this] { connect(); });
    }

    void connect()
    {
        connection = sdbus::createSystemBusConnection();
        proxy = sdbus::createProxy(*connection, service, path);
    }

    std::string log() const
    {
        return testbench::readFile(logPath());
    }

    std::string select(const std::string& db, const std::string& table,
                       const Strings& columns, const std::string& condition)
    {
        std::string reply;
        // The reply is select's JSON answer text, returned without parsing.
        proxy->callMethod("select")
            .onInterface(iface)
            .withArguments(db, table, columns, condition)
            .storeResultsTo(reply);
        return reply;
    }

    template <class... Args>
    int32_t call(const char* method, const Args&... args)
    {
        // -999 stays in reply only when the call stores nothing into it.
        int32_t reply = -999;
        proxy->callMethod(method)
            .onInterface(iface)
            .withArguments(args...)
            .storeResultsTo(reply);
        return reply;
    }

    int32_t execSql(const std::string& db, const std::string& sql)
    {
        return call("execSql", db, sql);
    }

    // The D-Bus error name a call ends with ("" when it succeeds).
    template <class F>
    static std::string errorOf(F&& f)
    {
        // Only sdbus::Error is turned into its name; any other exception still leaves the call.
        try
        {
            f();
        }
        catch (const sdbus::Error& e)
        {
            return e.getName();
        }
        return "";
    }

    // The daemon member is built after the base class, so root is ready when logPath() names the
    // file that TARNEL_LOG_CAPTURE points the daemon at, which is the file log() reads.
    testbench::Daemon daemon{testbench::built("daemons/dbhubd/dbhubd"),
                             service,
                             {{"TARNEL_LOG_CAPTURE", logPath()}}};
    // Both stay empty until connect() runs; select, call and execSql need them set.
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
};

} // namespace dbhub::test
