#include "oemfan/build_json.hpp"

namespace pid_control::oemconf
{

void buildOemPidFromJson(const nlohmann::json& config, ec::OemInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    // get<int>() takes a boolean or any number (a floating one truncated);
    // get<double>() takes numbers only.
    info->oemtype = config.at("oemtype").get<int>();
    if (info->oemtype == 0)
    {
        info->multiple = config.at("multiple").get<double>();
    }
}

void buildOemFanPidFromJson(const nlohmann::json& config, ec::OemFanInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    info->oemFantype = config.at("oemFantype").get<int>();
    if (info->oemFantype != 0)
    {
        return;
    }
    info->outLim_min = config.at("outLim_min").get<int>();
    info->outLim_max = config.at("outLim_max").get<int>();
    info->isWeights =
        config.contains("isWeights") && config.at("isWeights").get<bool>();
}

} // namespace pid_control::oemconf
