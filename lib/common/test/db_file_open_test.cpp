// The one way a database file is opened, on real SQLite files and on what
// stands in place of one.
#include "tarnel/db_file_open.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct CloseDb
{
    void operator()(sqlite3* db) const
    {
        sqlite3_close(db);
    }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

constexpr int readOnly = SQLITE_OPEN_READONLY;
constexpr int readWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// The file type at `path`, not following a link there.
mode_t typeAt(const std::string& path)
{
    struct stat st
    {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & S_IFMT;
}

// A FIFO, a directory or a device at the path is refused before SQLite is
// asked: no handle, SQLITE_CANTOPEN, whatever the open asks for, and the
// thing stays as it was. SQLite itself would wait on the FIFO for good.
TEST(DatabaseFileOpen, WhatIsNoFileIsRefusedWithoutWaiting)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/a.db";
    for (const auto& row : testbench::notAFiles())
    {
        for (const int flags : {readOnly, readWrite})
        {
            SCOPED_TRACE(std::string(row.what) + ", flags " +
                         std::to_string(flags));
            testbench::placeNotAFile(path, row.thing);
            const mode_t before = typeAt(path);

            sqlite3* db = nullptr;
            EXPECT_EQ(tarnel::db::openDatabaseFile(path.c_str(), &db, flags),
                      SQLITE_CANTOPEN);
            Db held(db);
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(typeAt(path), before);
        }
    }
}

// What SQLite takes as it always did: a database (also through a link),
// a missing file (created by a read-write open, refused by SQLite on a
// read-only one) and a name it opens no file for.
struct LeftToSqlite
{
    const char* what;
    // Puts it at `path`; the name to open (nullptr: `path`).
    std::function<const char*(const std::string& path)> place;
    int flags;
    int result;
    bool fileAfter; // a regular file stands at `path` afterwards
};

TEST(DatabaseFileOpen, AFileOrNothingIsLeftToSqlite)
{
    testbench::TempDir dir;
    auto database = [](const std::string& path) -> const char* {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        Db db(raw);
        EXPECT_EQ(sqlite3_exec(db.get(), "create table t(x)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        return nullptr;
    };
    const LeftToSqlite rows[] = {
        {"a database, read-only", database, readOnly, SQLITE_OK, true},
        {"a database, read-write", database, readWrite, SQLITE_OK, true},
        {"a link to a database",
         [&](const std::string& path) -> const char* {
             database(path + ".target");
             fs::create_symlink(path + ".target", path);
             return nullptr;
         },
         readOnly, SQLITE_OK, true},
        {"nothing, read-only", [](const std::string&) { return nullptr; },
         readOnly, SQLITE_CANTOPEN, false},
        {"nothing, read-write", [](const std::string&) { return nullptr; },
         readWrite, SQLITE_OK, true},
        {"the in-memory name", [](const std::string&) { return ":memory:"; },
         readWrite, SQLITE_OK, false},
    };
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string path = dir.path() + "/" + std::to_string(++n) + ".db";
        const char* name = row.place(path);
        sqlite3* db = nullptr;
        EXPECT_EQ(tarnel::db::openDatabaseFile(
                      name != nullptr ? name : path.c_str(), &db, row.flags),
                  row.result);
        Db held(db);
        // SQLite's own handle, which tells why when the open failed.
        ASSERT_NE(db, nullptr);
        if (row.result == SQLITE_OK)
        {
            EXPECT_EQ(sqlite3_exec(db, "select 1", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        else
        {
            EXPECT_EQ(sqlite3_errcode(db), row.result);
        }
        EXPECT_EQ(fs::is_regular_file(path), row.fileAfter);
    }
}

} // namespace
