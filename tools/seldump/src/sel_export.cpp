#include "sel_export.hpp"

#include "sel_line.hpp"
#include "tarnel/root_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3pp/sqlite3pp.hpp>
#include <sys/stat.h>

namespace seldump
{
namespace
{

constexpr const char* kSelect =
    "select ID,TMS,MSG,RES,SEV,ATL,ASSOC,WEBRES from tblsel order by id desc";
constexpr std::size_t kFileBuffer = 1 << 16;

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string_view textColumn(const mx::sqlite3pp::query::rows& row, int idx)
{
    const char* text = row.get<const char*>(idx);
    if (text == nullptr)
    {
        return {};
    }
    return {text, static_cast<std::size_t>(row.column_bytes(idx))};
}

std::string systemError(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Writes the header and every row; returns "" or the error's text.
std::string writeRows(mx::sqlite3pp::query& rows, std::FILE* out,
                      const std::string& file)
{
    std::string line;
    line.reserve(512);
    bool written = std::fputs(kHeader.data(), out) >= 0;
    for (auto it = rows.begin(); written && it != rows.end(); ++it)
    {
        const auto row = *it;
        SelRow sel;
        sel.id = row.get<long long>(0);
        sel.tms = row.get<long long>(1);
        sel.msg = textColumn(row, 2);
        sel.res = row.get<long long>(3);
        sel.sev = row.get<long long>(4);
        sel.atl = textColumn(row, 5);
        composeLine(sel, line);
        written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    if (!written)
    {
        return systemError("can't write", file, errno);
    }
    return {};
}

} // namespace

std::string outputDirectory(int argc, char** argv)
{
    if (argc == 2)
    {
        return argv[1];
    }
    return tarnel::rootPath(kDefaultDirectory);
}

std::string outputFile(const std::string& directory)
{
    if (directory.empty() || directory.back() == '/')
    {
        return directory + kFileName;
    }
    return directory + "/" + kFileName;
}

std::string exportSel(const std::string& database, const std::string& file)
{
    struct stat info
    {};
    if (::stat(database.c_str(), &info) != 0)
    {
        return errno == ENOENT ? std::string{}
                               : systemError("can't read", database, errno);
    }
    try
    {
        // Read-write, never created: a writer that died inside a
        // transaction left a hot journal, which only a connection that may
        // write rolls back before it reads. The export itself writes
        // nothing.
        mx::sqlite3pp::database db(database.c_str(), SQLITE_OPEN_READWRITE);
        mx::sqlite3pp::transaction readAll(db, true);
        mx::sqlite3pp::query rows(db, kSelect);

        File out(std::fopen(file.c_str(), "w"));
        if (!out)
        {
            return systemError("can't open", file, errno);
        }
        std::setvbuf(out.get(), nullptr, _IOFBF, kFileBuffer);
        std::string error = writeRows(rows, out.get(), file);
        std::FILE* raw = out.release();
        if (std::fclose(raw) != 0 && error.empty())
        {
            error = systemError("can't write", file, errno);
        }
        return error;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

} // namespace seldump
