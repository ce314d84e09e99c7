/*
 * Checks the permission bits of files written by a callback, across umasks and old files. Each row
 * gives a umask, an optional mode for an existing file and the expected mode: with no old file the
 * mode is 0666 less the umask, e.g. 0666 & ~022 = 0644; with one, its mode stays whatever the
 * umask, e.g. 0644 under 077.
 */
#include "testbench/file_modes.hpp"

#include "testbench/testbench.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testbench
{

std::vector<FileModeCase> fopenModeCases()
{
    return {
        {077, std::nullopt, 0600}, {022, std::nullopt, 0644},
        {002, std::nullopt, 0664}, {022, 0640, 0640},
        {002, 0600, 0600},         {077, 0644, 0644},
    };
}

void expectFopenModes(const std::map<std::string, std::string>& oldFiles,
                      const std::function<void()>& write)
{
    for (const auto& row : fopenModeCases())
    {
        ::testing::Message what;
        // std::oct stays set on the message, so the old file's mode prints in octal too.
        what << "umask 0" << std::oct << row.umask;
        if (row.existing)
        {
            what << ", old file 0" << *row.existing;
        }
        SCOPED_TRACE(what);
        for (const auto& [path, content] : oldFiles)
        {
            // Each row starts over: files are removed and recreated only for rows with an old
            // file.
            std::filesystem::remove(path);
            if (row.existing)
            {
                writeFile(path, content);
                ASSERT_EQ(::chmod(path.c_str(), *row.existing), 0) << path;
            }
        }
        {
            // The inner block limits the mask to the call of write.
            const ScopedUmask mask(row.umask);
            write();
        }
        for (const auto& [path, content] : oldFiles)
        {
            SCOPED_TRACE(path);
            struct stat st
            {};
            // lstat, so a symlink at the path fails S_ISREG rather than reporting its target.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, row.expected)
                << "0" << std::oct << (st.st_mode & 07777);
            if (row.existing)
            {
                // A changed content shows the old file was rewritten, not left alone with its
                // mode.
                EXPECT_NE(readFile(path), content) << "not written";
            }
        }
    }
}

} // namespace testbench
