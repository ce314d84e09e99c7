/* Sectioned JSON configuration files.
 *
 * A file is one JSON object of sections, each an object of items holding a
 * string or a number. json_config_load() reads it whole and parses it
 * (creating it as "{\n}" when missing or not JSON; refusing a directory,
 * FIFO or block device at the path without blocking on it; a character
 * device, such as the null device a file is linked to to switch it off,
 * is not read, gives an empty tree and takes no write-back) and, with a lock
 * path, holds a write lock on that lock file until json_config_release().
 * Changes stay in memory and are written back on release only when
 * something was set or deleted; the write goes to a temporary file in the
 * same directory that replaces the file only once it is complete and
 * synced.
 *
 * Section and item names are matched without regard to letter case.
 * Paths are used as given (callers root fixed paths with
 * tarnel_root_path()); the handle keeps the caller's path strings, which
 * must outlive it. A handle is used by one thread at a time. */
#ifndef TARNEL_CONFIGURATION_FILE_H
#define TARNEL_CONFIGURATION_FILE_H

#include "tarnel/export.h"

#ifdef __cplusplus
extern "C"
{
#endif

struct cJSON;

/* Load flag: open the lock file with O_NONBLOCK (the lock itself still
 * waits). */
#define JSON_CONFIG_LOCK_NONBLOCK 0x1u

typedef struct json_config
{
    const char* path;     /* the caller's string */
    const char* lockpath; /* the caller's string, or NULL */
    unsigned flags;
    struct cJSON* root;
    int lock_fd; /* -1 when no lock is held */
    int dirty;   /* 1 after any set or delete */
} json_config_t;

/* A handle, or NULL on failure. */
TARNEL_API json_config_t*
    json_config_load(const char* path, const char* lockpath, unsigned flags);

/* Writes the file back when dirty, drops the lock and frees the handle: 0.
 * -1 for a NULL handle or when the file cannot be written; the handle is
 * then kept as it was and may be released again. */
TARNEL_API int json_config_release(json_config_t* conf);

/* 0; -1 for a NULL argument or when the tree cannot be changed. */
TARNEL_API int json_config_set_string(json_config_t* conf, const char* section,
                                      const char* item, const char* value);
TARNEL_API int json_config_set_number(json_config_t* conf, const char* section,
                                      const char* item, double value);

/* 0 found (copied with its terminator); 1 section or item missing; -1 NULL
 * argument, a value that is not a string, or one that does not fit in
 * `size` bytes. */
TARNEL_API int json_config_get_string(json_config_t* conf, const char* section,
                                      const char* item, char* value, int size);
/* 0 found; 1 section or item missing; -1 NULL argument or not a number. */
TARNEL_API int json_config_get_number(json_config_t* conf, const char* section,
                                      const char* item, double* value);

/* Remove the section or item when present; mark the handle dirty always. */
TARNEL_API void json_config_delete_section(json_config_t* conf,
                                           const char* section);
TARNEL_API void json_config_delete_item(json_config_t* conf,
                                        const char* section, const char* item);

/* Arrays (malloc) of pointers to the names inside the tree, in file order;
 * free the array with json_config_free_list, the names stay with the
 * handle. 0 (an empty object gives NULL and 0); 1 section missing; -1
 * out of memory. */
TARNEL_API int json_config_get_section_list(json_config_t* conf, char*** names,
                                            int* count);
TARNEL_API int json_config_get_item_list(json_config_t* conf,
                                         const char* section, char*** names,
                                         int* count);
TARNEL_API void json_config_free_list(char** names);

/* Reads KEY=VALUE files. The value is everything after the first "=" up to
 * the end of the line, its newline included. 0 found; -1 file cannot be
 * opened or read (a directory, FIFO or device, more than 4 MiB: logged),
 * or a NULL argument; -2 key not in the file; -3 value does not fit in
 * `size` bytes. */
TARNEL_API int systemd_env_file_read(const char* path, const char* key,
                                     char* value, unsigned size);

/* 1 when the number item's integer part is 1, else 0. The file is created
 * when missing. */
TARNEL_API int get_system_lock_status(const char* path, const char* section,
                                      const char* item);

#ifdef __cplusplus
}
#endif

#endif
