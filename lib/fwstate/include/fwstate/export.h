/* Symbol visibility of libfwstate: only what carries FWSTATE_API is
 * exported. */
#ifndef FWSTATE_EXPORT_H
#define FWSTATE_EXPORT_H

#define FWSTATE_API __attribute__((visibility("default")))

#endif
