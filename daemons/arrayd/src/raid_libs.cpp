/*
 * Each holder's constructor calls load, which opens its library with RTLD_NOW and binds init by
 * its own name. The data entries are bound as the prefix plus a fixed name. A failed open leaves
 * the handle and every entry null, and a symbol that is not found leaves its entry null. The
 * destructor closes a library that was opened.
 */
#include "raid_libs.hpp"

#include "tarnel/log_text.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace tarnel::arrayd
{

namespace
{

template <typename Entry>
Entry lookUp(void* handle, const std::string& name)
{
    return reinterpret_cast<Entry>(dlsym(handle, name.c_str()));
}

} // namespace

raid_libbase_t::~raid_libbase_t()
{
    if (handle != nullptr)
    {
        dlclose(handle);
    }
}

void raid_libbase_t::load(const Symbols& symbols)
{
    handle = dlopen(symbols.file, RTLD_NOW);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        tarnel_print_text(stderr, "open %s error: %s\n", symbols.file,
                          why != nullptr ? why : "");
        return;
    }
    tarnel_print_text(stderr, "open %s\n", symbols.file);
    // With prefix "vrc_" the disk entry is "vrc_get_hdd_info".
    const std::string prefix = symbols.prefix;
    init = lookUp<InitEntry>(handle, symbols.init);
    get_raid_info_static =
        lookUp<SectionEntry>(handle, prefix + "get_raid_info_static");
    get_raid_info_dynamic =
        lookUp<SectionEntry>(handle, prefix + "get_raid_info_dynamic");
    // Only storelib passes hasHba, so the other holders keep get_hba_info_static null.
    if (symbols.hasHba)
    {
        get_hba_info_static =
            lookUp<SectionEntry>(handle, prefix + "get_hba_info_static");
    }
    get_hdd_info = lookUp<SectionEntry>(handle, prefix + "get_hdd_info");
    get_array_info = lookUp<SectionEntry>(handle, prefix + "get_array_info");
    get_bbu_info = lookUp<SectionEntry>(handle, prefix + "get_bbu_info");
    get_smart_info = lookUp<SectionEntry>(handle, prefix + "get_smart_info");
}

storelib::storelib()
{
    load({"libstorelibtest.so", "init_storelibtest_tarnel", "storlib_", true});
}

vrc::vrc()
{
    load({"libvrc_raid.so", "init_vrc_raid", "vrc_", false});
}

sssnic::sssnic()
{
    load({"libsssnicRaid.so", "init_sssnic_raid", "sssnic_", false});
}

} // namespace tarnel::arrayd
