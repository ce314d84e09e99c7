// cpldjtag: promotes the CPLD's freshly programmed version to "Active".
//
// Record 0 of state "Update" becomes the only "Active" record; without one
// the empty text is promoted, as the tool always did, and a line on
// standard error says so.
#include <cstdio>
#include <exception>
#include <fwstate/fw_manager.hpp>
#include <tarnel/log_text.h>

namespace
{

int promote()
{
    phosphor::software::updater::FwManager fw("CPLD");
    const std::string version = fw.getVersion("Update", 0);
    if (version.empty())
    {
        std::fputs("cpldjtag: no CPLD version of state Update, the empty "
                   "version promoted\n",
                   stderr);
    }
    fw.saveUpdateState("Active");
    fw.saveVersionCount("Active", 1);
    fw.saveVersion("Active", 0, version);
    return 0;
}

} // namespace

int main()
{
    try
    {
        return promote();
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "cpldjtag: %s\n", e.what());
        return 1;
    }
}
