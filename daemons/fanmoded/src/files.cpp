#include "files.hpp"

#include <cstdlib>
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

int readFileNumber(const std::string& path)
{
    return static_cast<int>(
        std::strtol(readFileWord(path).c_str(), nullptr, 10));
}

} // namespace fanmoded
