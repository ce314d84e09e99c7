// sqlite-holder PATH: for tests, another process with a connection to the
// SQLite database at PATH (testbench/sqlite_holder.hpp). Each line of its
// standard input runs as SQL on that connection, and SQLite's code of it is
// written as one line on its standard output. It never waits for a lock
// (no busy timeout). It ends at the end of its input, closing the
// connection; exit status 1 when the database cannot be opened.
#include <cstdio>
#include <iostream>
#include <sqlite3.h>
#include <string>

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
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::cout << sqlite3_exec(db, line.c_str(), nullptr, nullptr, nullptr)
                  << std::endl;
    }
    sqlite3_close(db);
    return 0;
}
