/*
 * Checks that rootPath() and its C form tarnel_root_path() put the TARNEL_ROOT directory in front
 * of an absolute path, and give the path back unchanged when the variable is unset or empty or the
 * path is relative. The C form returns nullptr when the result does not fit the caller's buffer.
 * tarnel_unroot_path() strips the root only where a whole path component follows it.
 */
#include "tarnel/root_path.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{

struct RootCase
{
    // nullptr leaves the variable unset, which is not the same as setting it to "".
    const char* root; // nullptr: unset
    const char* path;
    const char* expected;
};

class RootPathTest : public ::testing::TestWithParam<RootCase>
{
protected:
    void TearDown() override
    {
        // Clears the root so no case's value carries over into the next one.
        unsetenv("TARNEL_ROOT");
    }
};

TEST_P(RootPathTest, prefixesFixedPaths)
{
    const auto& c = GetParam();
    if (c.root)
    {
        setenv("TARNEL_ROOT", c.root, 1);
    }
    else
    {
        unsetenv("TARNEL_ROOT");
    }
    EXPECT_EQ(tarnel::rootPath(c.path), c.expected);
    char buf[256];
    // 256 bytes hold every expected result in the table.
    ASSERT_NE(tarnel_root_path(c.path, buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, c.expected);
}

// A root ending in "/" gives no doubled slash, and a relative path is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootPathTest,
    ::testing::Values(RootCase{nullptr, "/var/lib/datacenter.db",
                               "/var/lib/datacenter.db"},
                      RootCase{"", "/dev/i2c-3", "/dev/i2c-3"},
                      RootCase{"/tmp/r", "/dev/i2c-3", "/tmp/r/dev/i2c-3"},
                      RootCase{"/tmp/r/", "/run/loginit", "/tmp/r/run/loginit"},
                      RootCase{"/tmp/r", "relative/file", "relative/file"}));

TEST(RootPath, refusesWhatDoesNotFit)
{
    setenv("TARNEL_ROOT", "/a/long/root", 1);
    char buf[8];
    // "/a/long/root/var/x" has 18 characters and cannot fit in 8 bytes, so the call gives nullptr.
    EXPECT_EQ(tarnel_root_path("/var/x", buf, sizeof(buf)), nullptr);
    unsetenv("TARNEL_ROOT");
}

TEST(RootPath, unrootsOnlyUnderTheRoot)
{
    setenv("TARNEL_ROOT", "/tmp/r", 1);
    EXPECT_STREQ(tarnel_unroot_path("/tmp/r/dev/i2c-1"), "/dev/i2c-1");
    // "/tmp/rx" starts with "/tmp/r" but is another directory, so the path comes back whole.
    EXPECT_STREQ(tarnel_unroot_path("/tmp/rx/dev/i2c-1"), "/tmp/rx/dev/i2c-1");
    EXPECT_STREQ(tarnel_unroot_path("/dev/i2c-1"), "/dev/i2c-1");
    unsetenv("TARNEL_ROOT");
}

} // namespace
