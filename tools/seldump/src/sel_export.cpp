#include "sel_export.hpp"

#include "sel_line.hpp"
#include "tarnel/db_reader_connection.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/root_path.h"

#include <cerrno>
#include <cstring>
#include <sqlite3pp/sqlite3pp.hpp>
#include <sys/stat.h>

namespace seldump
{
namespace
{

constexpr const char* kSelect =
    "select ID,TMS,MSG,RES,SEV,ATL,ASSOC,WEBRES from tblsel order by id desc";
constexpr std::size_t kFileBuffer = 1 << 16;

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

// Where the export goes: a new file beside the output, renamed over it once
// complete. A link at the output's name is replaced, never followed, so a
// link planted in a folder others can write cannot make the export
// overwrite what it points to. The export is the writer's file: new, 0666
// less the umask (under umask 077 no one else reads the event log); over
// the writer's own earlier export, with that one's mode.
tarnel::ReplaceOptions outputOptions()
{
    tarnel::ReplaceOptions options;
    options.followLinks = false;
    return options;
}

// The text of a failed export step on `file`.
std::string outputError(const tarnel::ReplaceOutcome& outcome,
                        const std::string& file)
{
    const bool opening = outcome.failed == tarnel::ReplaceStep::target ||
                         outcome.failed == tarnel::ReplaceStep::create;
    return systemError(opening ? "can't open" : "can't write", file,
                       outcome.error);
}

// Writes the header and every row, in pieces of kFileBuffer bytes. An
// error while reading or composing a row ends the rows; the lines composed
// before it are still written, as the export's content. Returns the text
// of that error, or "" (a failed write is what the commit answers).
std::string writeRows(mx::sqlite3pp::query& rows, tarnel::FileReplacement& out)
{
    std::string pending(kHeader);
    pending.reserve(kFileBuffer + 512);
    std::string line;
    line.reserve(512);
    std::string error;
    try
    {
        for (auto it = rows.begin(); it != rows.end(); ++it)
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
            pending += line;
            if (pending.size() >= kFileBuffer)
            {
                if (!out.write(pending))
                {
                    return {};
                }
                pending.clear();
            }
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    out.write(pending);
    return error;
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
        // A reader connection: a hot journal left by a writer that died
        // inside its transaction is rolled back, and nothing is written.
        mx::sqlite3pp::database db(database.c_str(),
                                   tarnel::db::readerOpenFlags);
        if (tarnel::db::refuseWrites(db.native_handle()) != SQLITE_OK)
        {
            throw mx::sqlite3pp::database_error(db);
        }
        mx::sqlite3pp::transaction readAll(db, true);
        mx::sqlite3pp::query rows(db, kSelect);

        tarnel::FileReplacement out(file, outputOptions());
        if (!out.outcome())
        {
            return outputError(out.outcome(), file);
        }
        // The rows read before an error are the export, as the tool
        // always left them; the error is what is printed.
        const std::string rowError = writeRows(rows, out);
        const auto outcome = out.commit();
        if (!rowError.empty())
        {
            return rowError;
        }
        return outcome ? std::string{} : outputError(outcome, file);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

} // namespace seldump
