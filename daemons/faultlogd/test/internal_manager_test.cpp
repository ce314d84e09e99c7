// The internal manager in-process: what happens around a signal that
// cannot be sent and a table the manager cannot read.
#include "idl_client.hpp"
#include "internal_manager.hpp"
#include "record_count.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <filesystem>

namespace
{

using phosphor::idl::internal::Manager;
using phosphor::idl::internal::SignalError;
using Rows = std::vector<std::string>;

// Each case opens its own system-bus connection, owned by bus_ and lent raw to the Manager under
// test; dbFile is the database the case queries after the manager's commits.
class InternalManager : public testbench::BusTest
{
protected:
    InternalManager()
    {
        sd_bus* raw = nullptr;
        sd_bus_open_system(&raw);
        bus_.reset(raw);
    }
    std::string dbFile() const
    {
        return root.at("/var/lib/phosphor-logging/idls.db");
    }
    tarnel::sd::BusPtr bus_;
};

// Trace: the first commit takes identifier 1 and stores its row, then throws SignalError for the
// -EIO. The next two commits get 2 and 3, so a failed signal neither frees nor reuses its
// identifier, and the callback saw 1, 2 and 3.
TEST_F(InternalManager, FailedSignalStillTakesTheIdentifier)
{
    int signalResult = -EIO;
    std::vector<uint32_t> sent;
    Manager manager(bus_.get(), "/xyz/openbmc_project/idl/internal/manager",
                    [&](uint32_t id) {
                        sent.push_back(id);
                        return signalResult;
                    });
    // The table is readable here, so the first commit gets identifier 1.
    ASSERT_TRUE(manager.restoreNextId());

    EXPECT_THROW(manager.commit(0x100, "t", "A", "Warning", false, {}),
                 SignalError);
    // The callback captured signalResult by reference, so from here on it returns 0.
    signalResult = 0;
    EXPECT_EQ(manager.commit(0x100, "t", "B", "Warning", false, {}), 2u);
    EXPECT_EQ(
        manager.commit(0x100 | 0x80000000u, "t", "A", "Warning", true, {}), 3u);
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(idltest::query(dbFile(), "select ID, NAME, WEBRES from tblidl "
                                       "order by ID"),
              (Rows{"1|A|2", "2|B|0", "3|A|1"}));
}

// With the database directory blocked, restoreNextId fails and commit answers 0 without storing.
// Once the blocker is gone, the next commit gets 1 with no second restoreNextId call.
TEST_F(InternalManager, UnknownIdentifierStoresNothing)
{
    // The database directory cannot be made: the table is unreadable.
    testbench::writeFile(root.at("/var/lib/phosphor-logging"), "blocker");
    Manager manager(bus_.get(), "/xyz/openbmc_project/idl/internal/manager",
                    [](uint32_t) { return 0; });
    EXPECT_FALSE(manager.restoreNextId());
    EXPECT_EQ(manager.commit(0x100, "t", "A", "Warning", false, {}), 0u);

    std::filesystem::remove(root.at("/var/lib/phosphor-logging"));
    EXPECT_EQ(manager.commit(0x100, "t", "A", "Warning", false, {}), 1u);
}

// The change counter of what is no database file: none, without waiting on
// a FIFO or reading past the header.
TEST(FileChangeCounter, WhatIsNoDatabaseHasNone)
{
    using testbench::NotAFile;
    testbench::TempDir dir;
    // Each kind gets its own path, suffixed with its enum value, and must give either no counter
    // or a zero one.
    for (const auto thing :
         {NotAFile::directory, NotAFile::fifo, NotAFile::zeroDevice})
    {
        const std::string path =
            dir.path() + "/db" + std::to_string(static_cast<int>(thing));
        testbench::makeNotAFile(path, thing);
        const auto counter =
            phosphor::idl::internal::fileChangeCounter(path.c_str());
        EXPECT_TRUE(!counter || *counter == 0) << path;
    }
}

} // namespace
