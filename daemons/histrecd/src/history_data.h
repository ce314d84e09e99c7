/* The watched quantities of the history recorder and their statistics.
 *
 * One history_node_t per quantity ("pin" for the PSUs' input power, else a
 * configured temperature sensor), kept in the watch list "history record"
 * in start-up order. Each node keeps its current value, for "pin" also the
 * maximum, the average since the start and the energy, and four averaging
 * rings (one day, seven days, a month, a year) of step averages.
 * Everything lives in memory and starts empty. */
#ifndef HISTRECD_HISTORY_DATA_H
#define HISTRECD_HISTORY_DATA_H

#include "tarnel/list.h"

#include <stddef.h>
#include <stdint.h>
#include <systemd/sd-bus.h>

#define HISTORY_RING_COUNT 4
#define HISTORY_RING_MAX_SLOTS 96
#define HISTORY_TIME_SIZE 32
/* Longest node name: it is parsed back from the object path into a
 * 64-byte buffer. */
#define HISTORY_NAME_MAX 63
#define HISTORY_SENSOR_MAX 16
#define HISTORY_POWER_NODE "pin"
#define HISTORY_TIME_UNSET "1970-01-01 00:00:00"
/* A node's object is this followed by its name. */
#define HISTORY_OBJECT_ROOT "/xyz/openbmc/record/"

typedef struct history_ring
{
    uint32_t samples;    /* samples added to the current step so far */
    double sum;          /* their sum */
    uint32_t first_pass; /* 1 until the ring was filled once */
    uint32_t next_index; /* slot of the next completed step */
    double values[HISTORY_RING_MAX_SLOTS]; /* step averages */
    char latest[HISTORY_TIME_SIZE];        /* local time of the last step */
    uint32_t interval;                     /* samples per step */
    uint32_t slots;                        /* slots in use */
} history_ring_t;

/* Fills *value and returns 0 or more, or returns a negative error and
 * leaves *value alone. */
typedef int (*history_reader_t)(const char* name, double* value);

typedef struct history_node
{
    list_node_t links;
    char* name;
    history_reader_t reader;
    double current; /* last value read successfully; 0 until then */
    double maximum; /* largest value read ("pin") */
    double power_sum;
    double power_samples;
    double power_average;
    double power_energy; /* kilowatt-hours */
    history_ring_t rings[HISTORY_RING_COUNT];
} history_node_t;

typedef struct history_sensor
{
    const char* name;    /* last element of the sensor's object path */
    const char* service; /* bus name that serves it */
} history_sensor_t;

typedef struct history_state
{
    list_t* watch_list;                 /* NULL until the first node */
    char start_time[HISTORY_TIME_SIZE]; /* empty until first read */
    sd_bus* bus;                        /* the system bus, set at start */
    int sensor_count;
    history_sensor_t sensors[HISTORY_SENSOR_MAX];
} history_state_t;

extern history_state_t history_state;

/* Appends a zeroed node with empty rings to the watch list (created on
 * first use). 0, or -1 after a log line when memory runs out. */
int history_node_add(const char* name, history_reader_t reader);

/* The node after `node` in list order (the first for NULL); NULL at the
 * end. */
history_node_t* history_node_next(history_node_t* node);

/* The node whose object path is `path` ("/xyz/openbmc/record/<name>"), or
 * NULL. */
history_node_t* history_node_find(const char* path);

/* Adds one successfully read value: the power statistics (node "pin"
 * only) and every ring. `now` is the local time text written as a ring's
 * latest when a step completes. */
void history_node_sample(history_node_t* node, double value, const char* now);

/* Number of step averages a ring publishes: the completed steps until the
 * ring is full, then its slots. */
uint32_t history_ring_length(const history_ring_t* ring);

/* Step average k of the published history, newest first
 * (k < history_ring_length). */
double history_ring_value(const history_ring_t* ring, uint32_t k);

/* The local time now as "%Y-%m-%d %H:%M:%S". */
void history_local_time(char text[HISTORY_TIME_SIZE]);

#endif
