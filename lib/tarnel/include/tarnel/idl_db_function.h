/* The fault log (IDL) database /var/lib/phosphor-logging/idls.db.
 *
 * Table tblidl holds one row per fault-log record, table tblidlmsg the
 * message catalogue per event code. Every function opens the database,
 * runs one statement, closes it again and repeats the whole attempt up to
 * 100 times, 20 ms apart, while it fails (busy, locked, open, prepare or
 * step failure). All texts and numbers are bound as statement parameters.
 * Messages go to standard error. The functions share one connection slot
 * per process: call them from one thread at a time.
 *
 * All functions return 1 on success and 0 on failure. Compiles as C and
 * C++. */
#ifndef TARNEL_IDL_DB_FUNCTION_H
#define TARNEL_IDL_DB_FUNCTION_H

#include "tarnel/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define IDL_DB_PATH "/var/lib/phosphor-logging/idls.db"

#define IDL_TEXT_SIZE 200 /* TYPE, NAME, SEV and each parameter slot */
#define IDL_PARAM_COUNT 6
#define IDL_DATA_SIZE (IDL_TEXT_SIZE * IDL_PARAM_COUNT) /* 1200 */
#define IDL_MSG_SIZE 1000 /* formatted messages and suggestions */

/* Bit 31 of an event code marks a deassert. */
#define IDL_DEASSERT_BIT 0x80000000u

/* WEBRES: the state of a record. */
#define IDL_WEBRES_OPEN 0     /* open assert */
#define IDL_WEBRES_DEASSERT 1 /* deassert record */
#define IDL_WEBRES_RESOLVED 2 /* assert closed by its deassert or at boot */
#define IDL_WEBRES_INFO 3     /* informational record ("Info") */

/* One tblidl row as written; zero-fill it before setting the fields. */
typedef struct
{
    uint32_t ID;              /* record identifier */
    uint64_t TMS;             /* milliseconds since the epoch */
    uint32_t EVT;             /* event code, bit 31 set for a deassert */
    char TYPE[IDL_TEXT_SIZE]; /* sensor type */
    char NAME[IDL_TEXT_SIZE]; /* sensor name */
    char SEV[IDL_TEXT_SIZE];  /* level text */
    uint8_t WEBRES;           /* record state */
    char DATA[IDL_DATA_SIZE]; /* six 200-byte parameter slots */
} idl_record_t;

/* One tblidl row as read back, with its catalogue texts. */
typedef struct
{
    uint32_t ID;
    uint64_t TMS;
    uint32_t EVT;
    char TYPE[IDL_TEXT_SIZE];
    char NAME[IDL_TEXT_SIZE];
    char SEV[IDL_TEXT_SIZE];
    uint8_t WEBRES;
    char READING[IDL_TEXT_SIZE];   /* second parameter (threshold texts) */
    char THRESHOLD[IDL_TEXT_SIZE]; /* first parameter (threshold texts) */
    char ENINFO[IDL_MSG_SIZE];     /* formatted English message */
    char CNINFO[IDL_MSG_SIZE];     /* formatted Chinese message */
    char ENSUG[IDL_MSG_SIZE];      /* English suggestion */
    char CNSUG[IDL_MSG_SIZE];      /* Chinese suggestion */
} idl_web_record_t;

/* The write engine: runs one write statement given as text; `caller`
 * names the calling function in messages. */
TARNEL_API int dbWriteData(const char* caller, const char* sql);

/* Deletes the oldest record that is not an open assert. */
TARNEL_API int deleteMinIdl(void);
TARNEL_API int deleteAllIdl(void);
TARNEL_API int deleteOneIdl(uint32_t id);
TARNEL_API int deleteAllIdlMsg(void);
/* Adds one catalogue row; fails when `evt` is already present. */
TARNEL_API int dbInsertMsg(uint32_t evt, const char* eninfo, const char* cninfo,
                           const char* ensug, const char* cnsug);
/* Resolves every open assert (WEBRES 0 -> 2). */
TARNEL_API int updateInitIdl(void);
/* Resolves the open asserts of `type`, `name` and `evt` (bit 31 cleared).
 */
TARNEL_API int updateDeassertIdl(const char* type, const char* name,
                                 uint32_t evt);
/* Stores one record. */
TARNEL_API int dbInsertIdl(const idl_record_t* rec);

/* The count engine: one query whose first column of the first row is a
 * count, cut to 16 bits; 0 is stored first. */
TARNEL_API int dbGetIdlSize(const char* caller, const char* sql,
                            uint16_t* count);
/* Counts the records of `type`, `name`, `evt` (bit 31 cleared) in state
 * `webres`. */
TARNEL_API int getRepeatIdlSize(const char* type, const char* name,
                                uint32_t evt, int webres, uint16_t* count);
TARNEL_API int getAllIdlSize(uint16_t* count);

/* The read engine: reads exactly `count` rows of a select delivering ID,
 * TMS, EVT, TYPE, NAME, SEV, WEBRES, DATA[, ENINFO, CNINFO, ENSUG, CNSUG]
 * into out[0..count-1]. */
TARNEL_API int dbSqlGetIdl(const char* sql, uint16_t count,
                           idl_web_record_t* out);
/* The newest record's ID; fails on an empty table (value left as it was).
 */
TARNEL_API int getIdlMaxId(uint32_t* id);
/* The identifier the next record should get: the largest stored ID plus 1,
 * or 1 for an empty table. Fails (value left as it was) when the table
 * cannot be read or the largest ID leaves no room. */
TARNEL_API int getIdlNextId(uint32_t* id);
/* One record with its catalogue texts. */
TARNEL_API int dbGetOneIdlById(uint32_t id, idl_web_record_t* out);

#ifdef __cplusplus
}
#endif

#endif
