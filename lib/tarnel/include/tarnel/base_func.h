/* Base functions of libtarnel: hex dumps into syslog, cross-process file
 * locks, directory creation and a shell-command runner.
 *
 * Paths are used exactly as given: a caller that names a fixed system path
 * roots it first with tarnel_root_path() (tarnel/root_path.h). */
#ifndef TARNEL_BASE_FUNC_H
#define TARNEL_BASE_FUNC_H

#include "tarnel/export.h"
#include "tarnel/list.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Logs "[pid] title, length len" and a line of upper-case hex bytes
 * (LOG_LOCAL0 | LOG_ERR). */
TARNEL_API void debug_show_buffer(const char* title, const uint8_t* buf,
                                  unsigned len);

/* Opens (creating it, mode 0660 less the umask, and its directory, mode
 * 0755) the lock file and waits for a write lock on all of it. Returns
 * the descriptor holding the lock; 0 when lockpath is NULL and null_ok is
 * not 0; -1 on failure (also for a NULL lockpath with null_ok 0). */
TARNEL_API int file_sem_take(const char* lockpath, int null_ok);

/* Unlocks and closes a descriptor from file_sem_take; descriptors below 3
 * are ignored. Always 0. */
TARNEL_API int file_sem_give(int fd);

/* Creates the directory that would contain `path`, with its missing
 * parents; `path` itself is not created. Failures are silent. */
TARNEL_API void create_dir(const char* path, mode_t mode);

/* Runs cmd through the shell and prints an explanation of a failed exit
 * status to standard output, naming tag1:tag2 (each cut to 63 characters;
 * NULL gives "unknown"). */
TARNEL_API void void_system(const char* tag1, const char* tag2,
                            const char* cmd);

#ifdef __cplusplus
}
#endif

#endif
