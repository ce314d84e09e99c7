/* The event of a restarted unit: a journal entry carrying the transaction
 * id and the device name, then the logging service's CommitWithLvl through
 * busctl (run without a shell; its outcome is ignored). */
#ifndef SVCWATCHD_REPORT_LOG_H
#define SVCWATCHD_REPORT_LOG_H

void report_log(int transaction_id, const char* device_name);

#endif
