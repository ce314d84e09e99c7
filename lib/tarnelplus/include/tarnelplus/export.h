/* Symbol visibility of libtarnelplus: only what carries TARNELPLUS_API is
 * exported. */
#ifndef TARNELPLUS_EXPORT_H
#define TARNELPLUS_EXPORT_H

#define TARNELPLUS_API __attribute__((visibility("default")))

#endif
