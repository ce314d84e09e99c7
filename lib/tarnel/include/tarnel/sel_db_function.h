/* The system event log (SEL) database /var/lib/phosphor-logging/errors.db.
 *
 * Table tblsel holds one row per event, tblselmsg the message texts per
 * event code and tblselsug the suggestion texts (per event code, or per
 * event code followed directly by a sensor name). The platform's logging
 * service writes the database; these functions create, write and read it.
 *
 * Every call opens the database, runs its statement and closes it again,
 * repeating the whole attempt up to 100 times, 20 ms apart, while it fails.
 * Texts and numbers given by the caller are bound as statement parameters;
 * the functions that take a whole statement text run that one statement.
 * Messages go to standard error. The family keeps one connection (`sql`)
 * per process: call it from one thread at a time.
 *
 * Functions return 1 on success and 0 on failure unless noted. Compiles as
 * C and C++. */
#ifndef TARNEL_SEL_DB_FUNCTION_H
#define TARNEL_SEL_DB_FUNCTION_H

#include "tarnel/export.h"

#include <sqlite3.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SEL_DB_PATH "/var/lib/phosphor-logging/errors.db"
#define SEL_DELTIME_PATH "/var/lib/phosphor-logging/deltime"

#define SEL_LONG_TEXT_SIZE 1000 /* MSG, ATL, ASSOC and the message texts */
#define SEL_TEXT_SIZE 200       /* TYPE, NAME, READV, THRESHV, EVT */
#define SEL_ALARM_NAME_SIZE 100

/* Open flags of the readers and of the writers. */
#define SEL_DB_READ_FLAGS                                                      \
    (SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE)
#define SEL_DB_WRITE_FLAGS                                                     \
    (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |      \
     SQLITE_OPEN_SHAREDCACHE)

/* One tblsel row. */
typedef struct
{
    uint32_t ID;
    uint64_t TMS;                 /* milliseconds since the epoch */
    char MSG[SEL_LONG_TEXT_SIZE]; /* threshold events contain "Threshold" */
    uint8_t RES;                  /* resolved */
    int32_t SEV;                  /* syslog severity 0-7 */
    char ATL[SEL_LONG_TEXT_SIZE];
    char ASSOC[SEL_LONG_TEXT_SIZE];
    uint8_t WEBRES; /* 0 while the event is open */
    char TYPE[SEL_TEXT_SIZE];
    char NAME[SEL_TEXT_SIZE];
    char READV[SEL_TEXT_SIZE];
    char THRESHV[SEL_TEXT_SIZE];
    char EVT[SEL_TEXT_SIZE]; /* key of the message tables */
} sel_record_t;

/* One tblsel row joined with its message and suggestion texts. */
typedef struct
{
    uint32_t ID;
    uint64_t TMS;
    char MSG[SEL_LONG_TEXT_SIZE];
    uint8_t RES; /* 0 or 1 */
    int32_t SEV;
    uint8_t WEBRES;
    char TYPE[SEL_TEXT_SIZE];
    char NAME[SEL_TEXT_SIZE];
    char READV[SEL_TEXT_SIZE];
    char THRESHV[SEL_TEXT_SIZE];
    char ENINFO[SEL_LONG_TEXT_SIZE];
    char CNINFO[SEL_LONG_TEXT_SIZE];
    char ENSUG[SEL_LONG_TEXT_SIZE];
    char CNSUG[SEL_LONG_TEXT_SIZE];
} sel_web_record_t;

/* One entry of an alarm query; arrays of entries lie back to back. */
typedef struct
{
    char name[SEL_ALARM_NAME_SIZE]; /* in: sensor name */
    uint8_t alarmed; /* out: 1 when an open event of that name exists */
} alarm_name_query_t;

/* The connection of errors.db (NULL when closed). */
TARNEL_API extern sqlite3* sql;
/* Set once this process has created the tables. */
TARNEL_API extern uint8_t startOne;

/* Opens errors.db into `sql` with SEL_DB_READ_FLAGS or
 * SEL_DB_WRITE_FLAGS, creating the tables first once per process. Fails
 * while `sql` is open. */
TARNEL_API int dbOpen(int flags);
/* Creates the three tables if missing, then closes. */
TARNEL_API int dbCreat(void);
/* Closes `sql`; always 1. */
TARNEL_API int dbClose(void);
/* Replaces /var/lib/phosphor-logging/deltime with "0" (a temporary file
 * renamed over it; a device at the path is refused and logged). */
TARNEL_API void makeDelTime(void);

/* One delete statement (and makeDelTime on success). */
TARNEL_API int dbDelete(const char* deleteSql);
/* One update statement. */
TARNEL_API int dbUpdate(const char* updateSql);
/* One count query: the first column of the first row into `count`. */
TARNEL_API int dbGetSelSize(const char* sizeSql, uint16_t* count);
/* Sets each entry's alarmed flag from the open events of its name. */
TARNEL_API int dbMultipleNameQueryAlarm(uint16_t count,
                                        alarm_name_query_t* entries);
/* Inserts one tblsel row. */
TARNEL_API int dbInsert(const sel_record_t* rec);
/* Inserts one row (evt, text1, text2) into "tblselmsg" or "tblselsug";
 * any other table is refused. */
TARNEL_API int dbInsertEvt(const char* table, const char* evt,
                           const char* text1, const char* text2);
/* Reads exactly `*count` rows of a tblsel query into `out` (ID, TMS,
 * MSG, RES, SEV, ATL, WEBRES). */
TARNEL_API int dbSequenceGet(const char* querySql, uint16_t* count,
                             sel_record_t* out);
/* Reads exactly `count` joined rows into `out`; threshold messages are
 * formatted with the sensor name, reading and threshold ("%s" places
 * only). */
TARNEL_API int dbSequenceWebGet(const char* querySql, uint16_t count,
                                sel_web_record_t* out);
/* The joined row with that ID (suggestions only for open events). */
TARNEL_API int dbGetOneSelById(uint32_t id, sel_web_record_t* out);
/* Row iterator: each call stores the next row's ID and SEV and returns
 * 1; returns 0 after the last row (or on failure) and closes. While an
 * iteration is open, the other calls of the process fail. */
TARNEL_API int dbRestore(const char* querySql, sel_record_t* out);

#ifdef __cplusplus
}
#endif

#endif
