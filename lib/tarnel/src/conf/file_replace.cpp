// Replacing a file's content the one way (lib/common's
// tarnel/file_replacement.hpp), with the base library's log lines.
#include "tarnel/file_replace.hpp"

#include "tarnel/file_replacement.hpp"
#include "tarnel/log.h"

#include <cerrno>
#include <cstring>

namespace tarnel
{

namespace
{

// The verb of "<verb> file <path> failed" for a failed step.
const char* verbOf(ReplaceStep step)
{
    switch (step)
    {
        case ReplaceStep::owner:
            return "Chown";
        case ReplaceStep::mode:
            return "Chmod";
        case ReplaceStep::sync:
            return "Sync";
        case ReplaceStep::rename:
            return "Replace";
        case ReplaceStep::target:
            return "Check";
        default:
            return "Write";
    }
}

} // namespace

bool replaceFile(const char* path, std::string_view content)
{
    const ReplaceOutcome outcome = replaceFileContent(path, content);
    if (outcome)
    {
        return true;
    }
    if (outcome.failed == ReplaceStep::create)
    {
        TARNEL_LOG("Unable to open file %s\n", path);
    }
    else if (outcome.failed == ReplaceStep::target &&
             (outcome.error == EISDIR || outcome.error == EINVAL))
    {
        TARNEL_LOG("File %s is not a regular file, it is left unchanged.\n",
                   path);
    }
    else
    {
        TARNEL_LOG("%s file %s failed, it is left unchanged. "
                   "%s\n",
                   verbOf(outcome.failed), path, strerror(outcome.error));
    }
    return false;
}

} // namespace tarnel
