/*
 * Checks for the debug switch file, whose path is given by tarnel::rootPath; the error_code
 * overload returns false rather than throwing.
 */
#include "debug_log.hpp"

#include "tarnel/root_path.h"

#include <filesystem>
#include <system_error>

namespace pid_control::oemlog
{

bool enabled()
{
    std::error_code error;
    return std::filesystem::exists(tarnel::rootPath("/tmp/fanOemEnable"),
                                   error);
}

} // namespace pid_control::oemlog
