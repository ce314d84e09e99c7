/* Symbol visibility of libtarnel: only what carries TARNEL_API is exported. */
#ifndef TARNEL_EXPORT_H
#define TARNEL_EXPORT_H

#define TARNEL_API __attribute__((visibility("default")))

#endif
