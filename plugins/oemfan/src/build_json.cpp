#include "oemfan/build_json.hpp"

#include "pid_control/controller.hpp"
#include "tarnel/json_integer.hpp"

#include <string>

namespace pid_control::oemconf
{

namespace
{

// `key` read as an int: a boolean or any number, a floating one truncated
// (the JSON library's errors for a missing key or another kind). A number
// an int cannot hold (1e10, 2147483648) is refused rather than converted
// into some other limit or type.
int intMember(const nlohmann::json& config, const char* key,
              const char* controller)
{
    const nlohmann::json& value = config.at(key);
    if (auto number = tarnel::jsonInteger<int>(value))
    {
        return *number;
    }
    throw ControllerBuildException(std::string(controller) + " \"" + key +
                                   "\" out of range: " + value.dump());
}

} // namespace

void buildOemPidFromJson(const nlohmann::json& config, ec::OemInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    // get<double>() takes numbers only.
    info->oemtype = intMember(config, "oemtype", "oem controller");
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
    constexpr const char* controller = "oem fan controller";
    info->oemFantype = intMember(config, "oemFantype", controller);
    if (info->oemFantype != 0)
    {
        return;
    }
    info->outLim_min = intMember(config, "outLim_min", controller);
    info->outLim_max = intMember(config, "outLim_max", controller);
    info->isWeights =
        config.contains("isWeights") && config.at("isWeights").get<bool>();
}

} // namespace pid_control::oemconf
