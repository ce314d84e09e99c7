#include "files.hpp"

#include "log.hpp"
#include "tarnel/file_replacement.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fanmoded
{

std::string readFileWord(const std::string& path)
{
    std::ifstream file(path);
    std::string word;
    if (file.is_open())
    {
        file >> word;
    }
    return word;
}

void writeFileText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (file.is_open())
    {
        file << text;
    }
}

void replaceFileText(const std::string& path, const std::string& text)
{
    if (const auto outcome = tarnel::replaceFileContent(path, text); !outcome)
    {
        FANMODED_LOG("replace file %s failed: %s\n", path.c_str(),
                     std::strerror(outcome.error));
    }
}

int readFileNumber(const std::string& path)
{
    return static_cast<int>(
        std::strtol(readFileWord(path).c_str(), nullptr, 10));
}

} // namespace fanmoded
