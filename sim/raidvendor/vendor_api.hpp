// The entry points of a simulated RAID vendor library: every vendor has an
// initialisation entry and the same six getters under its own prefix.
#pragma once

#include "scenario_records.hpp"

// Gives each entry point C linkage, so its symbol is the plain function name, and default
// visibility, so it stays exported even when the library is built with hidden symbols.
// RAIDVENDOR_LIBRARY uses it to define one init entry and six getters per vendor prefix, each
// forwarding to the raidvendor function of the same kind. Every vendor library therefore reads the
// same scenario file and differs only in its exported names.
#define RAIDVENDOR_API extern "C" __attribute__((visibility("default")))

// initName(printFlag) and <prefix>_get_{raid_info_static,raid_info_dynamic,
// hdd_info,array_info,bbu_info,smart_info}(record).
#define RAIDVENDOR_LIBRARY(initName, prefix)                                   \
    RAIDVENDOR_API int initName(int printFlag)                                 \
    {                                                                          \
        return raidvendor::init(printFlag);                                    \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_raid_info_static(void* s)                  \
    {                                                                          \
        return raidvendor::raidStatic(s);                                      \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_raid_info_dynamic(void* s)                 \
    {                                                                          \
        return raidvendor::raidDynamic(s);                                     \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_hdd_info(void* s)                          \
    {                                                                          \
        return raidvendor::hdd(s);                                             \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_array_info(void* s)                        \
    {                                                                          \
        return raidvendor::array(s);                                           \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_bbu_info(void* s)                          \
    {                                                                          \
        return raidvendor::bbu(s);                                             \
    }                                                                          \
    RAIDVENDOR_API int prefix##_get_smart_info(void* s)                        \
    {                                                                          \
        return raidvendor::smart(s);                                           \
    }
