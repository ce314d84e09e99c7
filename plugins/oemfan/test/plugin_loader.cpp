/*
 * Loads liboemfan with dlopen() and finds each function by its demangled C++ name, not by a
 * hand-written mangled one. The OemfanPlugin constructor resolves five functions through symbol().
 * symbol() reads the file's ELF dynamic symbol table, demangles each defined name and passes the
 * first one that starts with the qualified name and "(" to dlsym(). A missing library, a non-ELF
 * file or an absent function throws std::runtime_error, so a constructed plugin holds all five
 * pointers. The destructor closes the handle.
 */
#include "plugin_loader.hpp"

#include "testbench/testbench.hpp"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace oemfantest
{

namespace
{

// Returns empty for names that are not mangled C++ names (non-zero status); the buffer from
// __cxa_demangle is released with free().
std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string();
}

// The names in the dynamic symbol table of an ELF file's image.
template <typename Ehdr, typename Shdr, typename Sym>
std::vector<std::string> dynamicSymbols(const std::string& image)
{
    // The bounds check is written as size > size() - offset so that a large offset plus size
    // cannot wrap around.
    auto at = [&image](size_t offset, size_t size) {
        if (offset > image.size() || size > image.size() - offset)
        {
            throw std::runtime_error("truncated ELF file");
        }
        return image.data() + offset;
    };
    Ehdr header;
    // Copied out rather than cast in place, since the bytes in the string need not be aligned for
    // the header types.
    std::memcpy(&header, at(0, sizeof(header)), sizeof(header));
    std::vector<Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
    {
        std::memcpy(&sections[i],
                    at(header.e_shoff + i * header.e_shentsize, sizeof(Shdr)),
                    sizeof(Shdr));
    }
    std::vector<std::string> names;
    for (const auto& section : sections)
    {
        // The sh_link of a dynamic symbol table names its string table; an index out of range
        // skips the section.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
        {
            continue;
        }
        const Shdr& strings = sections[section.sh_link];
        const char* table = at(strings.sh_offset, strings.sh_size);
        for (size_t i = 0; i < section.sh_size / sizeof(Sym); ++i)
        {
            Sym sym;
            std::memcpy(&sym,
                        at(section.sh_offset + i * sizeof(Sym), sizeof(Sym)),
                        sizeof(Sym));
            // Imported symbols (SHN_UNDEF) are dropped, so only functions the library defines can
            // match.
            if (sym.st_name < strings.sh_size && sym.st_shndx != SHN_UNDEF)
            {
                names.emplace_back(table + sym.st_name);
            }
        }
    }
    return names;
}

std::vector<std::string> dynamicSymbols(const std::string& path)
{
    // An unreadable path gives an empty image and so the not-an-ELF error below.
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || image.compare(0, SELFMAG, ELFMAG) != 0)
    {
        throw std::runtime_error(path + " is not an ELF file");
    }
    // Any class byte other than 64-bit is read with the 32-bit layouts.
    if (image[EI_CLASS] == ELFCLASS64)
    {
        return dynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    }
    return dynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}

} // namespace

OemfanPlugin::OemfanPlugin(const std::string& path) : path_(path)
{
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached through
    // this handle only.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
    {
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    buildOemPid_ = reinterpret_cast<BuildOem>(
        symbol("pid_control::oemconf::buildOemPidFromJson"));
    buildOemFanPid_ = reinterpret_cast<BuildOemFan>(
        symbol("pid_control::oemconf::buildOemFanPidFromJson"));
    createOem_ = reinterpret_cast<CreateOem>(
        symbol("pid_control::oemPid::createOemController"));
    createOemFan_ = reinterpret_cast<CreateOemFan>(
        symbol("pid_control::oemPid::createOemFanController"));
    setOemFanInfo_ = reinterpret_cast<SetOemFanInfo>(
        symbol("pid_control::OemFanController::setOemFanInfo"));
}

OemfanPlugin::~OemfanPlugin()
{
    dlclose(handle_);
}

std::string OemfanPlugin::builtPath()
{
    return testbench::built("plugins/oemfan/liboemfan.so");
}

void* OemfanPlugin::symbol(const std::string& qualified) const
{
    // The "(" keeps a longer name that merely begins with the wanted one, such as
    // createOemControllerX, from matching createOemController. Each call rereads the whole file.
    const std::string prefix = qualified + "(";
    for (const auto& name : dynamicSymbols(path_))
    {
        if (demangle(name.c_str()).rfind(prefix, 0) == 0)
        {
            if (void* address = dlsym(handle_, name.c_str()))
            {
                return address;
            }
        }
    }
    throw std::runtime_error(path_ + " exports no " + qualified);
}

} // namespace oemfantest
