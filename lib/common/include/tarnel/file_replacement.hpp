// The one way a file is replaced: its new content goes to a temporary file
// beside it, created exclusively with mode 0600, which then gets the final
// owner and mode, is synced and renamed over the file; the directory is
// synced last. The final mode is the one fopen() leaves: an old
// file keeps its mode, a new one gets 0666 less the process's umask. A reader
// sees the old content or the new, never a part; a writer killed on the way
// leaves the old file whole, and its temporary is removed by the next write
// (tarnel/temp_file.hpp).
//
// Nothing here logs: a failure answers the step that failed and its errno,
// and each caller words its own message.
//
//   auto outcome = tarnel::replaceFileContent(path, text);
//   if (!outcome) { log("write %s failed: %s", path, strerror(outcome.error));
//   }
//
//   tarnel::FileReplacement out(path);        // content written piece by piece
//   while (...) { if (!out.write(piece)) break; }
//   auto outcome = out.commit();              // nothing replaced without it
#pragma once

#include "tarnel/unique_fd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnel
{

// What is done to a file, in this order; the step a failure stopped at.
enum class ReplaceStep
{
    none,   // nothing failed
    target, // the file at the path cannot be looked at, or is no regular
            // file (a directory, a FIFO, a device): refused, EISDIR or
            // EINVAL
    create, // the temporary file cannot be created
    write,  // the content cannot be written
    owner,  // the old file's owner cannot be given to the new one
    mode,   // the final mode cannot be set
    sync,   // the content cannot be synced
    rename, // the temporary cannot be renamed over the file
};

// The end of a replacement: converts to true when the file was replaced.
struct ReplaceOutcome
{
    ReplaceStep failed = ReplaceStep::none;
    int error = 0; // errno of the failed step

    explicit operator bool() const
    {
        return failed == ReplaceStep::none;
    }
};

struct ReplaceOptions
{
    // The mode of a new file. Unset: 0666 less the process's umask, as
    // fopen() creates it. Set: that mode, whatever the umask (a file whose
    // mode is part of its format).
    std::optional<mode_t> newFileMode{};
    // An existing file keeps its mode (false: it gets the new file's mode
    // too). Its owner is kept too, when links are followed.
    bool keepMode = true;
    // A symbolic link at the path: true replaces the file at the end of its
    // chain (a stored configuration may be a link into another folder);
    // false replaces the link itself, so that nothing outside the path's
    // folder is ever written (an output file in a folder others can write).
    // Not following links, the new file is also always the writer's: the
    // old file's owner is not kept, nor its mode unless it was the
    // writer's own file with no other name, so whoever made it there
    // cannot write what replaces it.
    bool followLinks = true;
    // The temporary file's path, for a file whose temporary the system
    // names and whose writers exclude each other by a lock of their own
    // (empty: a fresh name beside the file). Whatever stands there, left
    // by a writer that died, is removed first; the temporary is then
    // created as any other (exclusively, mode 0600, no link followed). It
    // must lie on the file's file system.
    std::string temporaryPath{};
};

// One replacement, content written piece by piece. The temporary file is
// made when the object is; commit() puts it in place. Without a commit
// (or after a failure) the temporary is removed and the file stays as it
// was.
class FileReplacement
{
public:
    explicit FileReplacement(const std::string& path,
                             const ReplaceOptions& options = {});
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Appends `piece` to the new content; false once anything failed.
    bool write(std::string_view piece);
    // Gives the new file its owner and mode, syncs it, renames it over the
    // file and syncs the folder. Answers the first failure, of this call or
    // of an earlier step.
    ReplaceOutcome commit();

    // The failure so far (none while all went well).
    const ReplaceOutcome& outcome() const
    {
        return outcome_;
    }
    // The temporary file (empty when none could be made).
    const std::string& temporaryPath() const
    {
        return tmpPath_;
    }

private:
    void fail(ReplaceStep step, int error);
    void discard();

    ReplaceOptions options_;
    std::string target_;
    std::string tmpPath_;
    UniqueFd fd_;
    ReplaceOutcome outcome_;
    bool committed_ = false;
};

// Replaces the file at `path` with `content` in one go.
ReplaceOutcome replaceFileContent(const std::string& path,
                                  std::string_view content,
                                  const ReplaceOptions& options = {});

} // namespace tarnel
