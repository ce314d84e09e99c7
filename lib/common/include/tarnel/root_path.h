/* Fixed system paths, relocatable under a test root.
 *
 * Every fixed path the system uses (/var, /run, /etc, /usr/share, /dev,
 * /sys, /proc, ...) is passed through this helper. When the environment
 * variable TARNEL_ROOT is set (read with secure_getenv), its value is put
 * in front of the path; when it is unset or empty the path is returned as
 * given. Compiles as C and C++. */
#ifndef TARNEL_ROOT_PATH_H
#define TARNEL_ROOT_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* The root prefix ("" when unset). Never NULL. */
const char* tarnel_root(void);

/* Writes the rooted form of `path` into `buf` (size bytes, NUL-terminated).
 * Returns `buf`, or NULL when the result does not fit. A relative path is
 * copied unchanged. */
char* tarnel_root_path(const char* path, char* buf, size_t size);

/* Strips the root prefix from a rooted path; returns a pointer into `path`
 * (the path itself when it does not start with the root). */
const char* tarnel_unroot_path(const char* path);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tarnel
{

/* The rooted form of a fixed absolute path. */
std::string rootPath(std::string_view path);

} // namespace tarnel
#endif

#endif
