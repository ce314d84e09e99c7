/* libsnmpcore: the BMC's data for an SNMP agent.
 *
 * Every accessor fills a record or list that the caller provides (the
 * event-log list excepted: the library allocates it, the caller frees it).
 * Text fields are fixed-width character arrays: a text shorter than its
 * field is NUL-padded to the field's end, a text as long as the field or
 * longer fills it whole without a terminating NUL, so read at most the
 * field's width. A list is a 32-bit count followed by a fixed array; the
 * readers add to the count (pass it as 0) and never take it past the
 * list's capacity. Absent or unreadable values are "N/A" (an absent number
 * of the sensor and event-log families is 65535). Diagnostics go to
 * standard error. Call the accessors from one thread at a time.
 *
 * The layouts are pinned below: an agent built against this header reads
 * the records at exactly these offsets. Compiles as C and C++. */
#ifndef SNMPCORE_SNMPCORE_H
#define SNMPCORE_SNMPCORE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <utility>
#endif

#ifdef __cplusplus
#define SNMPCORE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C"
{
#else
#define SNMPCORE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define SNMPCORE_API __attribute__((visibility("default")))

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

/* ------------------------------------------------------------------
 * Sensors
 * ------------------------------------------------------------------ */

#define SENSOR_MAX_NUM 128
#define SENSOR_TEXT_SIZE 64
#define SENSOR_TYPE_COUNT 5 /* typeIndex 0 current .. 4 voltage */

/* SensorProperty.status */
#define SENSOR_STATUS_NORMAL 0
#define SENSOR_STATUS_ALARM 1
#define SENSOR_STATUS_NOT_FUNCTIONAL 2

/* Absent numbers of the sensor and event-log families. */
#define SNMP_ABSENT_NUMBER 65535

/* One threshold sensor. The nine number fields hold the reading as
 * trimmed decimal text ("23.5", "12", "N/A"). */
typedef struct
{
    char name[SENSOR_TEXT_SIZE]; /* object path after the type's prefix */
    char unit[SENSOR_TEXT_SIZE]; /* "Amperes", "RPM", "Watts", ... */
    char maxValue[SENSOR_TEXT_SIZE];
    char minValue[SENSOR_TEXT_SIZE];
    char criticalHigh[SENSOR_TEXT_SIZE];
    char criticalLow[SENSOR_TEXT_SIZE];
    char nonrecoverableHigh[SENSOR_TEXT_SIZE];
    char nonrecoverableLow[SENSOR_TEXT_SIZE];
    char warningHigh[SENSOR_TEXT_SIZE];
    char warningLow[SENSOR_TEXT_SIZE];
    char value[SENSOR_TEXT_SIZE];
    uint32_t status; /* SENSOR_STATUS_* */
} SensorProperty;

typedef struct
{
    uint32_t count;
    SensorProperty records[SENSOR_MAX_NUM];
} SensorPropertyList;

/* One discrete sensor. */
typedef struct
{
    char name[SENSOR_TEXT_SIZE]; /* object path below the discrete root */
    char info[SENSOR_TEXT_SIZE];
    char sensorType[SENSOR_TEXT_SIZE];
    uint32_t sensorTypeId; /* 65535 when absent */
    uint32_t value;        /* 65535 when absent */
} DisSensorProperty;

typedef struct
{
    uint32_t count;
    DisSensorProperty records[SENSOR_MAX_NUM];
} DisSensorPropertyList;

/* Appends the threshold sensors of one type (typeIndex 0 current, 1 fan
 * tach, 2 power, 3 temperature, 4 voltage); writes the type's default
 * record when none is found or the object mapper fails. */
SNMPCORE_API void getSensorProperty(SensorPropertyList* list,
                                    uint32_t typeIndex);
/* Appends every discrete sensor; the default record when none. */
SNMPCORE_API void getDisSensorProperty(DisSensorPropertyList* list);
/* count = 1, record 0 = the type's name and unit, "N/A", status 2. */
SNMPCORE_API void setDefaultSensorProperty(SensorPropertyList* list,
                                           uint32_t typeIndex);
/* count = 1, record 0 = "DiscreteSensor", "N/A", "N/A", 65535, 65535. */
SNMPCORE_API void setDefaultDisSensorProperty(DisSensorPropertyList* list);
/* Trims a "%.3lf" text in place (trailing zeros and point; "nan" becomes
 * "N/A") and copies it into `out`, which must hold it. */
SNMPCORE_API void optimizeSensorValue(char* value, char* out);

/* ------------------------------------------------------------------
 * Event log and server health
 * ------------------------------------------------------------------ */

#define EVENT_LOG_MAX_NUM 500
#define EVENT_LOG_SQL_SIZE 307 /* room getSqlStrFromLogType needs */
#define SERVER_HEALTH_SIZE 256

/* logType: which events a read returns. */
#define EVENT_LOG_ALL 0
#define EVENT_LOG_UNSOLVED 1
#define EVENT_LOG_RESOLVED 2
#define EVENT_LOG_EXPIRED 3
#define EVENT_LOG_PROMPT 4

/* One event of the system event log. */
typedef struct
{
    uint32_t id;
    char name[32];
    char type[32];
    char description[512];
    char severity[32];
    char dateTime[64]; /* local time, "%Y-%m-%d %H:%M:%S" */
    char status[32];   /* "unsolved", "resolved", "expired", ... */
} EventLogEntry;

/* Result of getServerEventLogInfo: `entries` (room for 500) belongs to
 * the caller, who releases it with free(). */
typedef struct
{
    uint32_t count;
    EventLogEntry* entries;
} ServerEventLogInfo;

/* The event database's handle while an event-log read runs; NULL
 * otherwise. */
SNMPCORE_API extern sqlite3* eventLogDbSql;

/* Up to 500 events of one logType, highest id first: 0, or -2 (bad
 * type, database failure, allocation failure, no event). */
SNMPCORE_API int getServerEventLogInfo(uint32_t logType,
                                       ServerEventLogInfo* info);
/* "OK", "Critical(n). Warning(m)." or "UNKNOWN" into 256 bytes. */
SNMPCORE_API void getServerHealthStatus(char* health);
/* Reads the events into `entries` (room for 500): 1 with *count set,
 * 0 on failure (*count untouched). */
SNMPCORE_API int getEventLogEntryInfo(uint32_t logType, uint32_t* count,
                                      EventLogEntry* entries);
SNMPCORE_API void setDefaultEventLogProperty(EventLogEntry* entry);
/* Runs a count query: 1 with *count, or 0 with *count = 0. */
SNMPCORE_API int getEventLogCnt(uint32_t* count, const char* sqlCnt);
/* The select text of a logType into `sql` (EVENT_LOG_SQL_SIZE bytes at
 * least): 1, or 0 for a logType above 4. */
SNMPCORE_API int getSqlStrFromLogType(uint32_t logType, char* sql);
/* Status text of RES (0 or 1) and WEBRES into 32 bytes. */
SNMPCORE_API void getEventLogStatus(uint8_t resolved, uint8_t webres,
                                    char* status);
/* Severity text of SEV into 32 bytes. */
SNMPCORE_API void convertIpmiSevToStr(int32_t sev, char* severity);
/* Local time of a millisecond time stamp into 64 bytes; its length, 0
 * when it did not fit. */
SNMPCORE_API size_t timeStampToDateTime(uint64_t timeStampMs, char* dateTime);
/* Opens the event database read-only into eventLogDbSql: 1, or 0 (also
 * while it is already open). */
SNMPCORE_API int openEventLogDb(void);
SNMPCORE_API void closeEventLogDb(void);
/* Prepares `sql` on eventLogDbSql, retrying while busy or locked (100
 * attempts, 20 ms apart): 1, or 0. */
SNMPCORE_API int snmpSqlite3PrepareV2(const char* sql, sqlite3_stmt** stmt);

/* ------------------------------------------------------------------
 * Hardware inventory
 * ------------------------------------------------------------------ */

#define RISER_HW_MAX_NUM 10
#define PSU_HW_MAX_NUM 2
#define BPKIT_HW_MAX_NUM 64
#define DEV_HW_MAX_NUM 64
#define HW_TEXT_SIZE 64
#define NTCARD_MAC_NUM 4

typedef struct
{
    uint32_t devNum;
    uint32_t present;
    char name[16];
} RiserHwInfo;

typedef struct
{
    char name[HW_TEXT_SIZE];
    uint32_t devNum;
} PsuHwInfo;

typedef struct
{
    uint32_t devNum;
    uint32_t present;
    char name[HW_TEXT_SIZE];
} BpkitHwInfo;

typedef struct
{
    uint32_t present;
    char name[HW_TEXT_SIZE];
    char manufacturer[HW_TEXT_SIZE];
    char memoryDeviceType[HW_TEXT_SIZE];
    char partNumber[HW_TEXT_SIZE];
    char serialNumber[HW_TEXT_SIZE];
    char capacity[HW_TEXT_SIZE];
    char currentSpeed[HW_TEXT_SIZE];
    char maxSpeed[HW_TEXT_SIZE];
    char model[HW_TEXT_SIZE];
} DimmHwInfo;

typedef struct
{
    uint32_t present;
    char name[HW_TEXT_SIZE];
    char frequency[HW_TEXT_SIZE];
    uint32_t totalCores;
    char model[HW_TEXT_SIZE];
    char type[HW_TEXT_SIZE];
    char manufacturer[HW_TEXT_SIZE];
    char serialNumber[HW_TEXT_SIZE];
    char l1Cache[HW_TEXT_SIZE];
    char l2Cache[HW_TEXT_SIZE];
    char l3Cache[HW_TEXT_SIZE];
} ProcessorHwInfo;

typedef struct
{
    uint32_t present;
    char name[HW_TEXT_SIZE];
    char mediaType[HW_TEXT_SIZE];
    char model[HW_TEXT_SIZE];
    char serialNumber[HW_TEXT_SIZE];
    char revision[HW_TEXT_SIZE];
} HddHwInfo;

typedef struct
{
    uint32_t present;
    char name[HW_TEXT_SIZE];
    char manufacturer[HW_TEXT_SIZE];
    char model[HW_TEXT_SIZE];
    char serialNumber[HW_TEXT_SIZE];
    uint32_t portCount;
    char portRate[HW_TEXT_SIZE];
    char macAddress[NTCARD_MAC_NUM][HW_TEXT_SIZE];
    char position[HW_TEXT_SIZE];
    char cardModel[HW_TEXT_SIZE];
    char cardManufacturer[HW_TEXT_SIZE];
} NtCardHwInfo;

typedef struct
{
    uint32_t present;
    char name[HW_TEXT_SIZE];
    char manufacturer[HW_TEXT_SIZE];
    char model[HW_TEXT_SIZE];
    char position[HW_TEXT_SIZE];
    char pciId[HW_TEXT_SIZE];
    char cardModel[HW_TEXT_SIZE];
    char cardManufacturer[HW_TEXT_SIZE];
} PcieHwInfo;

typedef struct
{
    uint32_t count;
    RiserHwInfo records[RISER_HW_MAX_NUM];
} RiserHwInfoList;
typedef struct
{
    uint32_t count;
    PsuHwInfo records[PSU_HW_MAX_NUM];
} PsuHwInfoList;
typedef struct
{
    uint32_t count;
    BpkitHwInfo records[BPKIT_HW_MAX_NUM];
} BpkitHwInfoList;
typedef struct
{
    uint32_t count;
    DimmHwInfo records[DEV_HW_MAX_NUM];
} DimmHwInfoList;
typedef struct
{
    uint32_t count;
    ProcessorHwInfo records[DEV_HW_MAX_NUM];
} ProcessorHwInfoList;
typedef struct
{
    uint32_t count;
    HddHwInfo records[DEV_HW_MAX_NUM];
} HddHwInfoList;
typedef struct
{
    uint32_t count;
    NtCardHwInfo records[DEV_HW_MAX_NUM];
} NtCardHwInfoList;
typedef struct
{
    uint32_t count;
    PcieHwInfo records[DEV_HW_MAX_NUM];
} PcieHwInfoList;

/* Each sets its list's count (at most the list's capacity) from the
 * hardware-information database; count 0 when it cannot be read. The
 * caller passes the list zeroed. */
SNMPCORE_API void getRiserHwInfoFromDb(RiserHwInfoList* list);
SNMPCORE_API void getPsuHwInfoFromDb(PsuHwInfoList* list);
SNMPCORE_API void getBpkitHwInfoFromDb(BpkitHwInfoList* list);
SNMPCORE_API void getDimmHwInfoFromDb(DimmHwInfoList* list);
SNMPCORE_API void getProcessorHwInfoFromDb(ProcessorHwInfoList* list);
SNMPCORE_API void getHddHwInfoFromDb(HddHwInfoList* list);
SNMPCORE_API void getNtCardHwInfoFromDb(NtCardHwInfoList* list);
SNMPCORE_API void getPcieHwInfoFromDb(PcieHwInfoList* list);

/* ------------------------------------------------------------------
 * RAID and HBA controllers, disks and logical drives
 *
 * Read from the tables the RAID manager keeps in the central database
 * service's volatile database, one column per select call.
 * ------------------------------------------------------------------ */

#define RAID_MAX_NUM 64
#define RAID_DISK_MAX_NUM 256
#define RAID_PROPERTY_SIZE 64  /* output of getDiskPropertyToStr */
#define RAID_CODE_TEXT_SIZE 32 /* output of the change...ToStr converters */

/* getRaidType */
#define RAID_TYPE_HBA 0
#define RAID_TYPE_RAID 1

/* One controller; numbers as text ("48 DegreesC", "1024 KB"). */
typedef struct
{
    char name[64]; /* model cleaned by changeRaidName */
    char fwVersion[64];
    char sn[64];
    char eccBucketSize[32];
    char eccBucketLeakRate[32];
    char maxStripSize[32];
    char minStripSize[32];
    char writePolicy[64];
    char raidHealth[32];
    char copyBackEnable[32];
    char jbodEnable[32];
    char smarterCopyBackEnable[32];
    char temperature[32];
    char cachePinned[32];
    char personalityMode[64];
    char nvDataVersion[64];
    char fwPkgBuildVersion[64];
    char deviceInterface[64];
    char readPolicy[64];
    char bgiSupport[32];
    char bgiRate[32];
    char raidLevels[64];
    char memorySize[32];
    char sasAddress[64];
    char smartMode[32];
} RaidInfo;

typedef struct
{
    uint32_t count;
    RaidInfo records[RAID_MAX_NUM];
} RaidInfoList;

/* The battery of one controller. */
typedef struct
{
    char name[64];    /* the controller's model, cleaned */
    char bbuName[64]; /* "Bbu1", "Bbu2", ... */
    char batteryType[64];
    char voltage[32];
    char temperature[32];
    char present[32];
    char health[32];
} RaidBbuInfo;

typedef struct
{
    uint32_t count;
    RaidBbuInfo records[RAID_MAX_NUM];
} RaidBbuInfoList;

/* One entry of the disk-identifier table g_sidInfo. */
typedef struct
{
    uint32_t cid;
    uint32_t eid;
    int32_t sid;
    int32_t vid;      /* 0 for a disk outside every logical drive */
    uint32_t inArray; /* 1 for a member of logical drive vid */
} RaidSidInfo;

/* One physical disk, in the order of g_sidInfo. */
typedef struct
{
    char name[64]; /* "Hdd<eid>:<sid>" */
    char present[32];
    char raidName[64]; /* "Raid<cid+1>Array<vid>" or "Raid<cid+1>" */
    char sn[64];
    char module[64];
    char fwVersion[64];
    char size[64];
    char devStatus[64];
    char mediaType[64];
    char interfaceType[64];
    char rebuildStatus[32];
    char linkSpeed[64];
    char temperature[64];
    char speed[64];
    char vendor[64];
    char sasAddress0[64];
    char sasAddress1[64];
    char locateStatus[32];
    char sectorSize[64];
    char rebuildProgress[32];
} RaidDiskInfo;

typedef struct
{
    uint32_t count;
    RaidDiskInfo records[RAID_DISK_MAX_NUM];
} RaidDiskInfoList;

/* One logical drive. */
typedef struct
{
    char name[64];
    char arrayName[64]; /* "Array<dgid>(Logical)" */
    char present[32];
    char raidName[64]; /* "Raid<cid+1>" */
    char state[64];
    char raidLevel[64]; /* "Raid5", "Raid00", ... */
    char currentWritePolicy[32];
    char defaultWritePolicy[32];
    char currentIoPolicy[32];
    char defaultIoPolicy[32];
    char currentReadPolicy[32];
    char defaultReadPolicy[32];
    char diskCachePolicy[32];
    char accessPolicy[32];
    char bgiState[32];
    char size[64];
    char stripSize[64];
    char sscd[32];
    char initState[64];
} RaidLogicDiskInfo;

typedef struct
{
    uint32_t count;
    RaidLogicDiskInfo records[RAID_DISK_MAX_NUM];
} RaidLogicDiskInfoList;

/* The disks found by the last getRaidDiskInfo: members of logical
 * drives first, then the other disks; g_SidCnt entries are valid. */
SNMPCORE_API extern RaidSidInfo g_sidInfo[RAID_DISK_MAX_NUM];
SNMPCORE_API extern uint32_t g_SidCnt;

/* Number of controllers (0 to 64; 0 when unknown). */
SNMPCORE_API uint32_t getRaidCnt(void);
/* RAID_TYPE_HBA or RAID_TYPE_RAID (also when unknown). */
SNMPCORE_API uint32_t getRaidType(void);
/* One column of the first row that `where` selects from `table`:
 * the text into RAID_PROPERTY_SIZE bytes ("N/A" when absent), or the
 * number (1; 0 with 65535 when absent). `cid` only names the
 * controller in the failure line. */
SNMPCORE_API void getDiskPropertyToStr(int cid, const char* table,
                                       const char* column, const char* where,
                                       char* value);
SNMPCORE_API int getDiskPropertyToInt(int cid, const char* table,
                                      const char* column, const char* where,
                                      int32_t* value);
SNMPCORE_API int getDiskPropertyToUInt(int cid, const char* table,
                                       const char* column, const char* where,
                                       uint32_t* value);
/* Every controller; count 1 with the default record 0 when none. */
SNMPCORE_API void getRaidInfo(RaidInfoList* list);
SNMPCORE_API void getRaidBbuInfo(RaidBbuInfoList* list);
/* Record `index` (below 64): "RaidCard<index+1>" ("Bbu<index+1>"),
 * "N/A" elsewhere. */
SNMPCORE_API void setDefaultRaidInfo(RaidInfoList* list, uint32_t index);
SNMPCORE_API void setDefaultRaidBbuInfo(RaidBbuInfoList* list, uint32_t index);
/* The model upper-cased, without the maker's word and one leading
 * blank, into `width` bytes of `name`. */
SNMPCORE_API void changeRaidName(const char* model, char* name, uint32_t width);
/* Code to text into RAID_CODE_TEXT_SIZE bytes; "N/A" for an unknown
 * code. */
SNMPCORE_API void changeHealthToStr(uint32_t code, char* text);
SNMPCORE_API void changeEnableToStr(uint32_t code, char* text);
SNMPCORE_API void changeSupportCapabilityToStr(uint32_t code, char* text);
SNMPCORE_API void changeRebuildStatusToStr(uint32_t code, char* text);
SNMPCORE_API void changeWritePolicyToStr(uint32_t code, char* text);
SNMPCORE_API void changeIoPolicyToStr(uint32_t code, char* text);
SNMPCORE_API void changeReadPolicyToStr(uint32_t code, char* text);
SNMPCORE_API void changeDiskCachePolicyToStr(uint32_t code, char* text);
SNMPCORE_API void changeAccessPolicyToStr(uint32_t code, char* text);
SNMPCORE_API void changeBgiStateToStr(uint32_t code, char* text);
SNMPCORE_API void changeSscdStateToStr(uint32_t code, char* text);

/* Rebuild g_sidInfo: members of logical drives (resets the table),
 * then the disks outside them (appends). getRaidDiskInfo runs both. */
SNMPCORE_API void getRaidVidSidInfoAndCnt(void);
SNMPCORE_API void getRaidSidInfoAndCnt(void);
/* Every disk (count set); count 1 with the default record when none. */
SNMPCORE_API void getRaidDiskInfo(RaidDiskInfoList* list);
/* Appends every logical drive (pass count 0; stops at 256); count 1
 * with the default record when there is none at all. */
SNMPCORE_API void getRaidLogicDiskInfo(RaidLogicDiskInfoList* list);
/* Record 0: "RaidHdd" ("RaidLogicDisk") and "N/A"; count untouched. */
SNMPCORE_API void setDefaultRaidDiskInfo(RaidDiskInfoList* list);
SNMPCORE_API void setDefaultRaidLogicDiskInfo(RaidLogicDiskInfoList* list);

/* ------------------------------------------------------------------
 * Network: IPv4, IPv6, DHCP option flags, bonding
 *
 * An interface is named by its number N (ethId): "eth" followed by N,
 * or the bond bond0 for every N while the bond exists. Text fields are
 * NETWORK_TEXT_SIZE bytes. Setters return 0 done, -1 input refused
 * (before any D-Bus call), -2 a D-Bus step failed.
 * ------------------------------------------------------------------ */

#define NETWORK_TEXT_SIZE 64
#define NETWORK_IPV6_ADDRESS_MAX_NUM 16

/* The IPv4 settings of one interface. The reader writes only what the
 * network service gives: preset it with setDefaultNetworkIpv4Config. */
typedef struct
{
    char interfaceName[NETWORK_TEXT_SIZE]; /* "eth0" */
    int32_t useDns;                        /* DHCPv4UseDNS, 1 or 0 */
    int32_t useDomains;                    /* DHCPv4UseDomains */
    int32_t useNtp;                        /* DHCPv4UseNTP */
    char address[NETWORK_TEXT_SIZE];
    char origin[NETWORK_TEXT_SIZE]; /* "Static", "DHCP", ..., "UNKNOWN" */
    char defaultGateway[NETWORK_TEXT_SIZE]; /* "0.0.0.0" when empty */
    char netmask[NETWORK_TEXT_SIZE];        /* "255.255.255.0" */
    char addressObjPath[NETWORK_TEXT_SIZE];
    char interfaceObjPath[NETWORK_TEXT_SIZE];
    uint8_t prefixLength;
} NetworkIpv4Config;

/* The IPv6 settings of one interface; preset it with
 * setDefaultNetworkIpv6Config (the reader always writes the mode). */
typedef struct
{
    char interfaceName[NETWORK_TEXT_SIZE];
    char operatingMode[NETWORK_TEXT_SIZE];  /* Stateful, Stateless,
                                               Disabled */
    int32_t useDns;                         /* DHCPv6UseDNS */
    int32_t useDomains;                     /* DHCPv6UseDomains */
    int32_t useNtp;                         /* DHCPv6UseNTP */
    char defaultGateway[NETWORK_TEXT_SIZE]; /* "0:0:0:0:0:0:0:0" when
                                               empty */
} NetworkIpv6Config;

typedef struct
{
    char address[NETWORK_TEXT_SIZE];
    char origin[NETWORK_TEXT_SIZE];
    char objectPath[NETWORK_TEXT_SIZE];
    int8_t prefixLength; /* -1 when unknown */
} NetworkIpv6Address;

/* The reader adds to count (pass 0) and never takes it past 16. */
typedef struct
{
    uint8_t count;
    NetworkIpv6Address entries[NETWORK_IPV6_ADDRESS_MAX_NUM];
} NetworkIpv6AddressList;

typedef struct
{
    int32_t bondSupport;                 /* the service's BondSupport */
    char bondState[NETWORK_TEXT_SIZE];   /* BondEnable, BondDisable */
    char activeSlave[NETWORK_TEXT_SIZE]; /* "N/A" without the bond */
    char mode[NETWORK_TEXT_SIZE];
    char primary[NETWORK_TEXT_SIZE];
    char slaves[NETWORK_TEXT_SIZE]; /* "eth0, eth1" */
} NetworkBondConfig;

/* Shared by the network families. */
SNMPCORE_API int getNetworkBondUse(void); /* 1 while bond0 exists */
/* The interface object path into 64 bytes. */
SNMPCORE_API void getEthInterfaceObjPath(int ethId, char* path);
/* 1 when inet_pton(family) accepts the text. */
SNMPCORE_API int isValidIP(int family, const char* address);

/* IPv4 */
SNMPCORE_API void getNetworkIpv4Config(uint32_t ethId,
                                       NetworkIpv4Config* config);
SNMPCORE_API void setDefaultNetworkIpv4Config(int ethId,
                                              NetworkIpv4Config* config);
/* Writes the DefaultGateway of the interface object. */
SNMPCORE_API int updateIpv4DefaultGateway(const char* gateway,
                                          const char* interfacePath);
SNMPCORE_API int deleteIpv4Address(const char* addressPath);
/* Creates a static address, then writes the gateway. */
SNMPCORE_API int createIpv4Address(const char* address, uint8_t prefixLength,
                                   const char* gateway,
                                   const char* interfacePath);
/* Replaces the address at oldAddressPath: creates the new one first
 * and deletes the old one only once the creation succeeded. */
SNMPCORE_API int deleteAndCreateIpv4Address(const char* address,
                                            uint8_t prefixLength,
                                            const char* gateway,
                                            const char* interfacePath,
                                            const char* oldAddressPath);
/* A static address, replacing the current static one. */
SNMPCORE_API int setIpv4Address(int ethId, const char* address);
/* "1" (DHCP on) or "0 a.b.c.d" (static address). */
SNMPCORE_API int setIpv4AddressAndOrigin(int ethId, const char* setting);
/* enable 1 (DHCPv4 on) or 0 (off), DHCPv6 as it is; another value -1. */
SNMPCORE_API int setIpv4DHCPEnable(int ethId, int enable);

/* IPv6 */
SNMPCORE_API void getNetworkIpv6Config(uint32_t ethId,
                                       NetworkIpv6Config* config);
SNMPCORE_API void setDefaultNetworkIpv6Config(int ethId,
                                              NetworkIpv6Config* config);
SNMPCORE_API void getNetworkIpv6Address(int ethId,
                                        NetworkIpv6AddressList* list);
/* count = 1, entry 0 = "N/A", "UNKNOWN", prefix length -1. */
SNMPCORE_API void setDefaultv6DefaultAddress(NetworkIpv6AddressList* list);
/* Any IPv6 text (a scope after "%" kept); "" clears the gateway. */
SNMPCORE_API int setIpv6DefaultGateway(int ethId, const char* gateway);
/* enable 1 (DHCPv6 on) or 0 (off), DHCPv4 as it is; another value -1. */
SNMPCORE_API int setIpv6DHCPEnable(int ethId, uint32_t enable);
/* "1" (DHCPv6 on) or "0 addr" (a static address, replacing the
 * current static one). */
SNMPCORE_API int setIpv6AddressAndOrigin(int ethId, const char* setting);

/* DHCP option flags: getters read the flag of an interface object (0
 * also when it cannot be read); setters take ethId 0 or 1 and flag 0 or
 * 1, and write only a changed flag (-2 when it cannot be read). */
SNMPCORE_API uint32_t getIpv4UseDNSServerFlag(const char* interfacePath);
SNMPCORE_API int setIpv4UseDNSServer(int ethId, int flag);
SNMPCORE_API uint32_t getIpv4UseDomainFlag(const char* interfacePath);
SNMPCORE_API int setIpv4UseDomains(int ethId, int flag);
SNMPCORE_API uint32_t getIpv4UseNTPFlag(const char* interfacePath);
SNMPCORE_API int setIpv4UseNTP(int ethId, int flag);
SNMPCORE_API uint32_t getIpv6UseDNSServerFlag(const char* interfacePath);
SNMPCORE_API int setIpv6UseDNSServer(int ethId, int flag);
SNMPCORE_API uint32_t getIpv6UseDomainFlag(const char* interfacePath);
SNMPCORE_API int setIpv6UseDomains(int ethId, int flag);
SNMPCORE_API uint32_t getIpv6UseNTPFlag(const char* interfacePath);
SNMPCORE_API int setIpv6UseNTP(int ethId, int flag);

/* Bonding */
SNMPCORE_API uint32_t getBondSupport(void);
/* The first word of bond0's sysfs file into 64 bytes; "N/A" without
 * the bond. */
SNMPCORE_API void getBondActiveSlave(char* out);
SNMPCORE_API void getBondMode(char* out);
SNMPCORE_API void getBondPrimary(char* out);
/* Fills the record; returns bond support. */
SNMPCORE_API uint32_t getNetworkBondConfig(NetworkBondConfig* config);
SNMPCORE_API int delBondResource(void);
/* "0" (remove the bond) or "1 p" (bond with primary eth<p>, p 0 or 1). */
SNMPCORE_API int setNetworkBondConfig(const char* setting);

#ifdef __cplusplus
/* The auxiliary network exports that take or give a string object. */
SNMPCORE_API std::string getIpv4EthObj(int ethId);
SNMPCORE_API std::string getIpv4SubNetmask(uint32_t prefixLength);
SNMPCORE_API std::string convertAddressOrigin(std::string origin);
SNMPCORE_API int isLinkLocalIP(std::string address);
SNMPCORE_API std::string getDHCPEnabledStr(const char* interfacePath);
SNMPCORE_API std::string convertDhcpBoolToEnumString(int ipv4Flag,
                                                     int ipv6Flag);
SNMPCORE_API int convertDhcpEnumStringToBool(std::string value, int isIpv4);
SNMPCORE_API void getIpv6OperatingMode(std::string mode,
                                       std::string dhcpEnabled, char* out);
SNMPCORE_API int updateIpv6DefaultGateway(int ethId, std::string gateway);
/* Creates bond0 (active-backup, eth0 and eth1) with that primary. */
SNMPCORE_API int creatBondResource(std::string primary);
/* Re-creates bond0 with another primary; restores the old one when
 * the creation fails. */
SNMPCORE_API int modifyBondResource(std::string primary);
#endif

/* ------------------------------------------------------------------
 * Time and NTP
 * ------------------------------------------------------------------ */

/* getNTPTimeMode */
#define NTP_TIME_MODE_MANUAL 0
#define NTP_TIME_MODE_NTP 1
#define NTP_TIME_MODE_OTHER 2
/* The buffer getNtpServers fills (field convention). */
#define NTP_SERVER_TEXT_SIZE 64
/* Positions setNtpServers accepts: 0 .. NTP_SERVER_MAX_NUM - 1. */
#define NTP_SERVER_MAX_NUM 3

/* The settings service's TimeSyncMethod as NTP_TIME_MODE_*; OTHER also
 * when it cannot be read. */
SNMPCORE_API int getNTPTimeMode(void);
/* The NTP server at `index` into `server` (NTP_SERVER_TEXT_SIZE bytes),
 * or "N/A". */
SNMPCORE_API void getNtpServers(char* server, unsigned int index);
/* Replaces (or appends) the server at `index` (0..2); an empty text
 * deletes it. The list is written only when every entry is an IPv4
 * address. 0, -1 refused (also when not in NTP mode), -2 bus failure. */
SNMPCORE_API int setNtpServers(const char* server, unsigned int index);
/* Calls the network service's setNTPconfig(third, first, second,
 * fallback servers). 0, -1 not in NTP mode, -2 bus failure. */
SNMPCORE_API int setNTPConfigInfo(uint64_t first, uint64_t second,
                                  uint64_t third);
/* "YYYY-MM-DD hh:mm:ss[.ffffff][ POSIX zone]" to microseconds since the
 * epoch; a text that ends early is read up to there ("2019" is
 * 2019-01-01 00:00:00). Without a zone the time is the BMC's local time
 * (the offset in force at that time); with one, local time of that zone.
 * 0 (result written) or -1 (unparsable, a field out of range, a zone
 * string not of the POSIX form, or before 1970-01-02 00:00:00 UTC). */
SNMPCORE_API int convertSettingTimeToMicroSecs(const char* text,
                                               uint64_t* microSecs);
#ifdef __cplusplus
/* Local time as "%FT%T" and the offset "+hh:mm";
 * "0000-00-00T00:00:00Z00:00" when it cannot be formatted. */
SNMPCORE_API std::string getDateTime(const time_t* when);
/* Now: {date-time text, its offset text ("+08:00", or "Z00:00")}. */
SNMPCORE_API std::pair<std::string, std::string> getDateTimeOffsetNow();
#endif

/* ------------------------------------------------------------------
 * Users and roles
 * ------------------------------------------------------------------ */

#define BMC_USER_MAX_NUM 16
#define BMC_USER_TEXT_SIZE 64
#define BMC_CUSTOM_ROLE_MAX_NUM 4

typedef struct
{
    int32_t userId; /* IPMI user id 1..16; 0 when not in the table */
    char name[BMC_USER_TEXT_SIZE];
    char role[BMC_USER_TEXT_SIZE]; /* Administrator .. CustomRole4 */
    uint32_t enabled;
} BmcUserEntry;

typedef struct
{
    uint32_t count;
    BmcUserEntry entries[BMC_USER_MAX_NUM];
} BmcUserInfo;

/* One custom role and its five privilege flags (1 set, 0 clear). */
typedef struct
{
    char name[BMC_USER_TEXT_SIZE];
    uint32_t normal;
    uint32_t power;
    uint32_t security;
    uint32_t remotecontrol;
    uint32_t diag;
} CustomroleProperty;

typedef struct
{
    uint32_t count;
    CustomroleProperty entries[BMC_CUSTOM_ROLE_MAX_NUM];
} BmcUserGroupInfo;

/* The user manager's users (at most BMC_USER_MAX_NUM; the count is
 * set, not added to); the defaults when they cannot be read. */
SNMPCORE_API void getBmcUserInfo(BmcUserInfo* info);
SNMPCORE_API void setDefaultUserInfo(BmcUserInfo* info);
/* The name after the last "/" of `path` into `name`
 * (BMC_USER_TEXT_SIZE bytes); "N/A" without a "/". */
SNMPCORE_API void getUserNameFromPath(const char* path, char* name);
/* The IPMI user id of `userName` in the IPMI user table `file`; 0 when
 * absent or when the table cannot be used. */
SNMPCORE_API int getBmcUserIdFromUserName(const char* file,
                                          const char* userName);
/* 0 when `text` has minLen..maxLen characters of [A-Za-z0-9_]. */
SNMPCORE_API int checkSetString(const char* text, unsigned int minLen,
                                unsigned int maxLen);
/* -1 when a user of that name exists or the lookup fails, else 0. */
SNMPCORE_API int checkCurrentName(const char* userName);
SNMPCORE_API int setUserNewName(const char* currentName, const char* newName);
SNMPCORE_API int setUserNewStatus(const BmcUserEntry* entry);
SNMPCORE_API int setUserNewRole(const BmcUserEntry* entry);

/* The role name of a privilege into `role` (at least 14 bytes). */
SNMPCORE_API void getRoleFromUserPrivilege(const char* privilege, char* role);
/* The custom roles the user manager offers, with their flags from
 * "/etc/group"; the defaults when they cannot be read. */
SNMPCORE_API void getBmcUserGroupInfo(BmcUserGroupInfo* info);
SNMPCORE_API void setDefaultUserGroupInfo(BmcUserGroupInfo* info);
/* The flags of the role `role->name` from "/etc/group" (0 when none). */
SNMPCORE_API void getCustomroleProperty(CustomroleProperty* role);
/* Rewrites the role's line of "/etc/group" ("<name>:OemPrivileges=
 * <list>"; an empty list removes it). 0, -1 for a name or list with a
 * newline or ":", -2 when the file cannot be read or replaced (the old
 * file then stays). */
SNMPCORE_API int setCustomroleProperty(const char* name,
                                       const char* privileges);
/* setCustomroleProperty for CustomRole1..4 from the flags; -1 for
 * another name. */
SNMPCORE_API int setUserGroupCustomroleProperty(const CustomroleProperty* role);
#ifdef __cplusplus
/* The privilege of a role name or id ("Administrator" or "0" ->
 * "priv-admin"); empty for an unknown role. */
SNMPCORE_API std::string getPrivilegeFromRoleId(std::string_view role);
#endif

/* ------------------------------------------------------------------
 * Pinned layouts
 * ------------------------------------------------------------------ */

#define SNMPCORE_PIN(type, size)                                               \
    SNMPCORE_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define SNMPCORE_AT(type, field, offset)                                       \
    SNMPCORE_STATIC_ASSERT(offsetof(type, field) == (offset),                  \
                           #type "." #field " offset")

SNMPCORE_PIN(SensorProperty, 708);
SNMPCORE_AT(SensorProperty, unit, 64);
SNMPCORE_AT(SensorProperty, value, 640);
SNMPCORE_AT(SensorProperty, status, 704);
SNMPCORE_PIN(SensorPropertyList, 4 + 128 * 708);
SNMPCORE_PIN(DisSensorProperty, 200);
SNMPCORE_AT(DisSensorProperty, sensorTypeId, 192);
SNMPCORE_AT(DisSensorProperty, value, 196);
SNMPCORE_PIN(DisSensorPropertyList, 4 + 128 * 200);

SNMPCORE_PIN(EventLogEntry, 708);
SNMPCORE_AT(EventLogEntry, name, 4);
SNMPCORE_AT(EventLogEntry, type, 36);
SNMPCORE_AT(EventLogEntry, description, 68);
SNMPCORE_AT(EventLogEntry, severity, 580);
SNMPCORE_AT(EventLogEntry, dateTime, 612);
SNMPCORE_AT(EventLogEntry, status, 676);
SNMPCORE_AT(ServerEventLogInfo, entries, sizeof(void*));

SNMPCORE_PIN(RiserHwInfo, 24);
SNMPCORE_AT(RiserHwInfo, name, 8);
SNMPCORE_PIN(RiserHwInfoList, 4 + 10 * 24);
SNMPCORE_PIN(PsuHwInfo, 68);
SNMPCORE_AT(PsuHwInfo, devNum, 64);
SNMPCORE_PIN(PsuHwInfoList, 4 + 2 * 68);
SNMPCORE_PIN(BpkitHwInfo, 72);
SNMPCORE_AT(BpkitHwInfo, name, 8);
SNMPCORE_PIN(BpkitHwInfoList, 4 + 64 * 72);
SNMPCORE_PIN(DimmHwInfo, 580);
SNMPCORE_AT(DimmHwInfo, capacity, 324);
SNMPCORE_AT(DimmHwInfo, model, 516);
SNMPCORE_PIN(DimmHwInfoList, 4 + 64 * 580);
SNMPCORE_PIN(ProcessorHwInfo, 584);
SNMPCORE_AT(ProcessorHwInfo, totalCores, 132);
SNMPCORE_AT(ProcessorHwInfo, model, 136);
SNMPCORE_AT(ProcessorHwInfo, l3Cache, 520);
SNMPCORE_PIN(ProcessorHwInfoList, 4 + 64 * 584);
SNMPCORE_PIN(HddHwInfo, 324);
SNMPCORE_AT(HddHwInfo, revision, 260);
SNMPCORE_PIN(HddHwInfoList, 4 + 64 * 324);
SNMPCORE_PIN(NtCardHwInfo, 776);
SNMPCORE_AT(NtCardHwInfo, portCount, 260);
SNMPCORE_AT(NtCardHwInfo, portRate, 264);
SNMPCORE_AT(NtCardHwInfo, macAddress, 328);
SNMPCORE_AT(NtCardHwInfo, position, 584);
SNMPCORE_AT(NtCardHwInfo, cardManufacturer, 712);
SNMPCORE_PIN(NtCardHwInfoList, 4 + 64 * 776);
SNMPCORE_PIN(PcieHwInfo, 452);
SNMPCORE_AT(PcieHwInfo, pciId, 260);
SNMPCORE_AT(PcieHwInfo, cardManufacturer, 388);
SNMPCORE_PIN(PcieHwInfoList, 4 + 64 * 452);

SNMPCORE_PIN(RaidInfo, 1152);
SNMPCORE_AT(RaidInfo, eccBucketSize, 192);
SNMPCORE_AT(RaidInfo, writePolicy, 320);
SNMPCORE_AT(RaidInfo, raidHealth, 384);
SNMPCORE_AT(RaidInfo, personalityMode, 576);
SNMPCORE_AT(RaidInfo, bgiSupport, 896);
SNMPCORE_AT(RaidInfo, raidLevels, 960);
SNMPCORE_AT(RaidInfo, memorySize, 1024);
SNMPCORE_AT(RaidInfo, sasAddress, 1056);
SNMPCORE_AT(RaidInfo, smartMode, 1120);
SNMPCORE_PIN(RaidInfoList, 4 + 64 * 1152);
SNMPCORE_PIN(RaidBbuInfo, 320);
SNMPCORE_AT(RaidBbuInfo, voltage, 192);
SNMPCORE_AT(RaidBbuInfo, health, 288);
SNMPCORE_PIN(RaidBbuInfoList, 4 + 64 * 320);
SNMPCORE_PIN(RaidSidInfo, 20);
SNMPCORE_PIN(RaidDiskInfo, 1152);
SNMPCORE_AT(RaidDiskInfo, raidName, 96);
SNMPCORE_AT(RaidDiskInfo, sn, 160);
SNMPCORE_AT(RaidDiskInfo, rebuildStatus, 608);
SNMPCORE_AT(RaidDiskInfo, linkSpeed, 640);
SNMPCORE_AT(RaidDiskInfo, locateStatus, 1024);
SNMPCORE_AT(RaidDiskInfo, sectorSize, 1056);
SNMPCORE_AT(RaidDiskInfo, rebuildProgress, 1120);
SNMPCORE_PIN(RaidDiskInfoList, 4 + 256 * 1152);
SNMPCORE_PIN(RaidLogicDiskInfo, 864);
SNMPCORE_AT(RaidLogicDiskInfo, present, 128);
SNMPCORE_AT(RaidLogicDiskInfo, raidName, 160);
SNMPCORE_AT(RaidLogicDiskInfo, currentWritePolicy, 352);
SNMPCORE_AT(RaidLogicDiskInfo, bgiState, 608);
SNMPCORE_AT(RaidLogicDiskInfo, size, 640);
SNMPCORE_AT(RaidLogicDiskInfo, sscd, 768);
SNMPCORE_AT(RaidLogicDiskInfo, initState, 800);
SNMPCORE_PIN(RaidLogicDiskInfoList, 4 + 256 * 864);

SNMPCORE_PIN(NetworkIpv4Config, 464);
SNMPCORE_AT(NetworkIpv4Config, useDns, 64);
SNMPCORE_AT(NetworkIpv4Config, address, 76);
SNMPCORE_AT(NetworkIpv4Config, interfaceObjPath, 396);
SNMPCORE_AT(NetworkIpv4Config, prefixLength, 460);
SNMPCORE_PIN(NetworkIpv6Config, 204);
SNMPCORE_AT(NetworkIpv6Config, useDns, 128);
SNMPCORE_AT(NetworkIpv6Config, defaultGateway, 140);
SNMPCORE_PIN(NetworkIpv6Address, 193);
SNMPCORE_AT(NetworkIpv6Address, prefixLength, 192);
SNMPCORE_PIN(NetworkIpv6AddressList, 1 + 16 * 193);
SNMPCORE_PIN(NetworkBondConfig, 324);
SNMPCORE_AT(NetworkBondConfig, slaves, 260);
SNMPCORE_PIN(BmcUserEntry, 136);
SNMPCORE_AT(BmcUserEntry, role, 68);
SNMPCORE_AT(BmcUserEntry, enabled, 132);
SNMPCORE_PIN(BmcUserInfo, 4 + BMC_USER_MAX_NUM * 136);
SNMPCORE_PIN(CustomroleProperty, 84);
SNMPCORE_AT(CustomroleProperty, diag, 80);
SNMPCORE_PIN(BmcUserGroupInfo, 4 + BMC_CUSTOM_ROLE_MAX_NUM * 84);

#undef SNMPCORE_PIN
#undef SNMPCORE_AT

#ifdef __cplusplus
}
#endif

#endif
