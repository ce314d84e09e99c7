/*
 * Maps absolute paths under the alternate root named by TARNEL_ROOT and back; relative paths pass
 * unchanged. The root's trailing slashes are dropped, so with root "/tmp/r/" the path "/etc/x"
 * becomes "/tmp/r/etc/x", and unrooting turns it back.
 */
#include "tarnel/root_path.h"

#include <cstdlib>
#include <cstring>

extern "C" const char* tarnel_root(void)
{
    const char* root = secure_getenv("TARNEL_ROOT");
    return root ? root : "";
}

extern "C" char* tarnel_root_path(const char* path, char* buf, size_t size)
{
    if (path == nullptr || buf == nullptr || size == 0)
    {
        return nullptr;
    }
    const char* root = path[0] == '/' ? tarnel_root() : "";
    size_t rootLen = std::strlen(root);
    // A trailing slash on the root would double the separator.
    while (rootLen > 0 && root[rootLen - 1] == '/')
    {
        --rootLen;
    }
    size_t pathLen = std::strlen(path);
    // The +1 counts the terminating NUL; a buffer too small gives nullptr rather than a cut path.
    if (rootLen + pathLen + 1 > size)
    {
        return nullptr;
    }
    std::memcpy(buf, root, rootLen);
    std::memcpy(buf + rootLen, path, pathLen + 1);
    return buf;
}

extern "C" const char* tarnel_unroot_path(const char* path)
{
    if (path == nullptr)
    {
        return path;
    }
    const char* root = tarnel_root();
    size_t rootLen = std::strlen(root);
    while (rootLen > 0 && root[rootLen - 1] == '/')
    {
        --rootLen;
    }
    // The '/' check keeps root "/tmp/r" from matching "/tmp/rx", and a path equal to the root
    // alone is returned unchanged.
    if (rootLen > 0 && std::strncmp(path, root, rootLen) == 0 &&
        path[rootLen] == '/')
    {
        return path + rootLen;
    }
    return path;
}

namespace tarnel
{

std::string rootPath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
    {
        return std::string(path);
    }
    std::string root = tarnel_root();
    while (!root.empty() && root.back() == '/')
    {
        root.pop_back();
    }
    return root + std::string(path);
}

} // namespace tarnel
