// The tick callbacks that keep the PSU table current, and the change of
// the redundancy setting.
#pragma once

#include <cstdint>
#include <systemd/sd-event.h>

// Redundancy status codes (redundancy_status).
enum psu_redundancy_status
{
    PSU_STATUS_INITIAL = 0,
    PSU_STATUS_NORMAL = 1,
    PSU_STATUS_NOT_PRESENT = 2,
    PSU_STATUS_NO_SUPPLY = 3,
    PSU_STATUS_NOT_SUPPORTED = 4,
    PSU_STATUS_DIFFERENT = 5,
    PSU_STATUS_FAULT = 6,
};

// The text of a redundancy status code.
const char* psu_redundancy_status_text(uint32_t status);

// Presence at each PSU's last identification or disappearance.
extern uint32_t psu_last_exist[];

// Every tick: probe, identify, clear and refresh each PSU.
int psu_timer_status_check(sd_event_source* source, uint64_t usec,
                           void* userdata);
// Every fifth tick: judge and steer redundancy.
int psu_timer_runtime_redundancy_check(sd_event_source* source, uint64_t usec,
                                       void* userdata);
// Every fifth tick: black-box capture.
int psu_black_box_data_process(sd_event_source* source, uint64_t usec,
                               void* userdata);

// Stores mode and master index in the runtime file and takes them. 0, or
// -1 / the runtime file's negative failure (nothing changes then).
int psu_redundancy_set(uint32_t mode, uint32_t master_index);
