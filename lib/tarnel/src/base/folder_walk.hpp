// The checked way to a lock folder (and to the folder create_dir makes):
// the path is walked one name at a time from the root (or from the working
// folder), each name opened without following a link, so that nothing a
// user put in a world-writable folder (/run/lock is 1777 on many systems)
// leads the caller somewhere else.
#pragma once

#include "tarnel/unique_fd.hpp"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarnel::detail
{

// Why `entry`, found in the folder of status `folder`, is refused, or
// nullptr. In a folder anyone may write anyone may make a lock folder, a
// lock file or a link first: one that belongs to another user than root or
// the caller's is theirs to hold for good (every taker would wait on it
// without end) or to point wherever they like.
const char* foreignInSharedFolder(const struct stat& folder,
                                  const struct stat& entry);

// An open folder (O_PATH, for the *at() calls) and its status.
struct Folder
{
    UniqueFd fd;
    struct stat st
    {};
};

// How walkToFolder() goes.
struct WalkRules
{
    // Make a missing folder of the path as it is named (not one a link
    // names), with `mode`.
    bool create = false;
    mode_t mode = 0755;
    // Refuse a link at the folder's own name, whoever made it ("A symbolic
    // link"), as the lock opener always has.
    bool refuseLinkAtEnd = false;
};

// Opens the folder `path` into `out`, walking its names one by one. Each
// name is opened without following a link and refused when it lies in a
// world-writable folder and belongs to neither root nor the caller
// (foreignInSharedFolder()), before anything is made in it or through it.
// A link not refused is followed by the same walk (at most 40 of them); a
// relative path is walked from the working folder, whose own folders are
// held to the same rule. Nullptr, or why not (a refusal or the error text).
const char* walkToFolder(const std::string& path, const WalkRules& rules,
                         Folder& out);

} // namespace tarnel::detail
