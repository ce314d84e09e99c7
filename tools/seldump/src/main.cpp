// seldump: writes the event log into sel_info.csv, newest entry first.
//   seldump [DIRECTORY]    (default /tmp/bmclog/)
// Prints only the error that ended the export (escaped as log lines are);
// always exits 0.
#include "sel_export.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const std::string file =
        seldump::outputFile(seldump::outputDirectory(argc, argv));
    const std::string error =
        seldump::exportSel(tarnel::rootPath(seldump::kSelDatabase), file);
    if (!error.empty())
    {
        tarnel_print_text(stdout, "%s\n", error.c_str());
    }
    return 0;
}
