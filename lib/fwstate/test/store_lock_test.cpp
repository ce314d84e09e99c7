// The version store shared by processes: every access is one locked
// transaction, so concurrent writers lose nothing.
#include "fwstate/fw_manager.hpp"
#include "store_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

using namespace phosphor::software::updater;

// Adds nothing to testbench::BusTest; the test below takes the store's location from the fixture's
// `root`.
class StoreLockTest : public testbench::BusTest
{};

// Six forked processes each save 25 numbered records plus a count. Every record survives only if
// each save's read, change and write back is never interleaved with another's. Writers 0, 2 and 4
// use "PSU"; writers 1, 3 and 5 use "BMC".
TEST_F(StoreLockTest, ForkedWritersLoseNoItem)
{
    constexpr int writers = 6;
    constexpr int itemsPerWriter = 25;
    const char* names[] = {"PSU", "BMC"};

    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The inner scope ends before _exit, so the FwManager destructor runs. _exit then leaves
        // without running the parent's atexit handlers or the gtest teardown copied into the
        // child.
        if (pid == 0)
        {
            int failures = 0;
            {
                // Half the writers share one section.
                FwManager fw(names[w % 2]);
                for (int i = 0; i < itemsPerWriter; ++i)
                {
                    // Each value is unique: writer 3, item 7 stores "3007". The comparison turns
                    // each non-zero return into one failure.
                    failures +=
                        fw.saveVersion("W" + std::to_string(w), i,
                                       std::to_string(w * 1000 + i)) != 0;
                }
                failures += fw.saveVersionCount("W" + std::to_string(w),
                                                itemsPerWriter) != 0;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Fails for a child that crashed or had any non-zero return.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto store =
        fwstate_test::readStore(root.at("/usr/share/firmware/version.json"));
    ASSERT_TRUE(store.has_value()) << "the store does not parse";
    for (int w = 0; w < writers; ++w)
    {
        // For example, writer 5 lands in "BMC" as "W5_0" to "W5_24" plus "W5_count" = "25".
        auto& section = (*store)[names[w % 2]];
        const std::string state = "W" + std::to_string(w);
        EXPECT_EQ(section[state + "_count"], std::to_string(itemsPerWriter));
        for (int i = 0; i < itemsPerWriter; ++i)
        {
            EXPECT_EQ(section[state + "_" + std::to_string(i)],
                      std::to_string(w * 1000 + i))
                << state << " record " << i;
        }
    }
}

} // namespace
