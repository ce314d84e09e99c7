// The record log: one JSON object per line for every call the stand-in
// receives, appended as it arrives.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace standin
{

class RecordLog
{
public:
    // An empty path records nothing.
    explicit RecordLog(const std::string& path);
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // Appends one record as a single line.
    void append(const nlohmann::json& record);

private:
    int fd_ = -1;
};

} // namespace standin
