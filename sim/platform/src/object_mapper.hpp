// The object mapper played by the stand-in: its answers are computed from
// the objects of the other services the stand-in serves, at call time, so
// objects added at run time are found too.
#pragma once

#include "description.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin
{

inline constexpr const char* mapperInterface =
    "xyz.openbmc_project.ObjectMapper";

// A request the mapper cannot answer (an unknown path): the D-Bus error.
struct MapperError
{
    std::string name;
    std::string message;
};

// GetSubTree: path -> {service -> [interfaces]} for every object strictly
// below `root` (any object for "/") at most `depth` levels down (0: no
// limit) that has one of `interfaces` (none given: any). Throws
// MapperError when nothing lies at or below `root`.
nlohmann::json subTree(const std::vector<const Service*>& services,
                       const std::string& root, int32_t depth,
                       const std::vector<std::string>& interfaces);

// GetObject: {service -> [interfaces]} of one path; MapperError when no
// service has it (with the interfaces asked for).
nlohmann::json objectOwners(const std::vector<const Service*>& services,
                            const std::string& path,
                            const std::vector<std::string>& interfaces);

} // namespace standin
