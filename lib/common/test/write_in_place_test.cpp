// Writing a device attribute or a flag file in place, on real files in a
// temporary directory: the same inode written, and what is refused at the
// path without waiting or writing through.
#include "tarnel/unique_fd.hpp"
#include "tarnel/write_in_place.hpp"
#include "testbench/file_modes.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using tarnel::InPlace;
using tarnel::InPlaceStep;
using tarnel::UniqueFd;
using tarnel::writeInPlace;
using testbench::NotAFile;
using testbench::readFile;
using testbench::writeFile;

// What the test reads through a descriptor it opened before the write: a
// reader that keeps the file open sees the new text only when the same
// inode was written.
std::string readFrom(int fd)
{
    char buf[64];
    const ssize_t n = ::pread(fd, buf, sizeof(buf), 0);
    return n < 0 ? "<read failed>" : std::string(buf, static_cast<size_t>(n));
}

class WriteInPlaceTest : public ::testing::Test
{
protected:
    std::string at(const std::string& name) const
    {
        return dir.path() + "/" + name;
    }
    testbench::TempDir dir;
    const std::string path = at("pwm1");
    const std::string elsewhere = at("elsewhere");
};

TEST_F(WriteInPlaceTest, ARegularFileIsEmptiedAndWrittenAsItIs)
{
    struct Case
    {
        const char* what;
        InPlace kind;
        bool linked; // the path is a link to the file
    };
    const std::vector<Case> cases = {
        {"an attribute", InPlace::deviceAttribute, false},
        {"a flag file", InPlace::flagFile, false},
        {"an attribute reached through a link", InPlace::deviceAttribute, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        fs::remove(elsewhere);
        const std::string file = c.linked ? elsewhere : path;
        writeFile(file, "255\n");
        if (c.linked)
        {
            fs::create_symlink(elsewhere, path);
        }
        const UniqueFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(reader);

        const auto outcome = writeInPlace(path, "12", c.kind);
        EXPECT_TRUE(outcome) << outcome.error;
        // Shorter than the old text: nothing of it is left behind.
        EXPECT_EQ(readFrom(reader.get()), "12");
        EXPECT_EQ(fs::is_symlink(path), c.linked);
    }
}

// A flag file is created as fopen() creates it, 0666 less the
// umask, and one that is there keeps its mode.
TEST_F(WriteInPlaceTest, OnlyAFlagFileIsCreated)
{
    const auto missing = writeInPlace(path, "1", InPlace::deviceAttribute);
    EXPECT_EQ(missing.failed, InPlaceStep::open);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(fs::exists(path));

    testbench::expectFopenModes({{path, "old"}}, [&] {
        ASSERT_TRUE(writeInPlace(path, "2\n", InPlace::flagFile));
        EXPECT_EQ(readFile(path), "2\n");
    });
}

// Each row is tried for the kinds it names; a FIFO never holds the caller,
// and nothing is written into what stands there or through a flag file's
// link.
TEST_F(WriteInPlaceTest, WhatIsNotARegularFileIsRefusedWithoutWaiting)
{
    struct Case
    {
        const char* what;
        // Makes what stands at the path; answers a descriptor the test
        // keeps open across the write (the read end of a FIFO), if any.
        std::function<UniqueFd()> make;
        std::vector<InPlace> kinds;
        int error;
    };
    const std::string fifo = at("fifo");
    const auto makeFifo = [&](const std::string& where) {
        testbench::makeNotAFile(where, NotAFile::fifo);
    };
    const std::vector<Case> cases = {
        {"a FIFO without a reader",
         [&] {
             makeFifo(path);
             return UniqueFd();
         },
         {InPlace::deviceAttribute, InPlace::flagFile},
         ENXIO},
        {"a FIFO with a reader",
         [&] {
             makeFifo(path);
             return UniqueFd(
                 ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         },
         {InPlace::deviceAttribute, InPlace::flagFile},
         EINVAL},
        {"a link to a FIFO with a reader",
         [&] {
             makeFifo(fifo);
             fs::create_symlink(fifo, path);
             return UniqueFd(
                 ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         },
         {InPlace::deviceAttribute},
         EINVAL},
        {"a device",
         [&] {
             testbench::makeNotAFile(path, NotAFile::nullDevice);
             return UniqueFd();
         },
         {InPlace::deviceAttribute},
         EINVAL},
        {"a directory",
         [&] {
             fs::create_directory(path);
             return UniqueFd();
         },
         {InPlace::deviceAttribute, InPlace::flagFile},
         EISDIR},
        {"a link at a flag file's name, to a file",
         [&] {
             writeFile(elsewhere, "precious");
             fs::create_symlink(elsewhere, path);
             return UniqueFd();
         },
         {InPlace::flagFile},
         ELOOP},
        {"a link at a flag file's name, to nothing yet",
         [&] {
             fs::create_symlink(elsewhere, path);
             return UniqueFd();
         },
         {InPlace::flagFile},
         ELOOP},
    };
    for (const auto& c : cases)
    {
        for (const InPlace kind : c.kinds)
        {
            SCOPED_TRACE(std::string(c.what) + (kind == InPlace::flagFile
                                                    ? ", flag file"
                                                    : ", attribute"));
            for (const auto& name : {path, fifo, elsewhere})
            {
                fs::remove_all(name);
            }
            const UniqueFd held = c.make();
            const auto type = fs::symlink_status(path).type();
            const std::optional<std::string> elsewhereBefore =
                fs::exists(elsewhere) ? std::optional(readFile(elsewhere))
                                      : std::nullopt;

            const auto outcome = writeInPlace(path, "12", kind);
            EXPECT_EQ(outcome.failed, InPlaceStep::open);
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_EQ(fs::symlink_status(path).type(), type);
            EXPECT_EQ(fs::exists(elsewhere), elsewhereBefore.has_value());
            if (elsewhereBefore)
            {
                EXPECT_EQ(readFile(elsewhere), *elsewhereBefore);
            }
            if (held)
            {
                char byte = 0;
                EXPECT_EQ(::read(held.get(), &byte, 1), 0)
                    << "something was written into the FIFO";
            }
        }
    }
}

} // namespace
