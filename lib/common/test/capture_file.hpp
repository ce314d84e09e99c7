// A fresh empty file for a log capture, removed with the object. (The
// common library is built before the test bench, so its tests keep this
// small helper of their own.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnel::test
{

class CaptureFile
{
public:
    CaptureFile()
    {
        char name[] = "/tmp/tarnel-capture-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
        {
            throw std::runtime_error("mkstemp failed");
        }
        close(fd);
        path_ = name;
    }
    ~CaptureFile()
    {
        std::remove(path_.c_str());
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    const std::string& path() const
    {
        return path_;
    }

    // The file's lines, without their newlines.
    std::vector<std::string> lines() const
    {
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
        {
            out.push_back(line);
        }
        return out;
    }

private:
    std::string path_;
};

} // namespace tarnel::test
