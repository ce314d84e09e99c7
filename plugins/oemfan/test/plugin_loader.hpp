// Loads liboemfan the way the PID fan-control daemon does: dlopen() of the
// shared library, then its functions by name. The test program does not
// link the library, so every call goes through what the library exports.
#pragma once

#include "oemfan/oem_controller.hpp"
#include "oemfan/oem_fan_controller.hpp"
#include "oemfan/oem_info.hpp"
#include "pid_control/controller.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace oemfantest
{

class OemfanPlugin
{
public:
    // Loads the library at `path`; throws std::runtime_error when it cannot
    // be loaded or lacks one of the functions.
    explicit OemfanPlugin(const std::string& path);
    ~OemfanPlugin();
    OemfanPlugin(const OemfanPlugin&) = delete;
    OemfanPlugin& operator=(const OemfanPlugin&) = delete;

    // The library built in this tree.
    static std::string builtPath();

    void buildOemPid(const nlohmann::json& config,
                     pid_control::ec::OemInfo* info) const
    {
        buildOemPid_(config, info);
    }
    void buildOemFanPid(const nlohmann::json& config,
                        pid_control::ec::OemFanInfo* info) const
    {
        buildOemFanPid_(config, info);
    }
    std::unique_ptr<pid_control::Controller>
        createOem(pid_control::ZoneInterface* zone, const std::string& id,
                  const std::vector<std::string>& inputs,
                  const pid_control::ec::OemInfo& info) const
    {
        return createOem_(zone, id, inputs, info);
    }
    std::unique_ptr<pid_control::Controller>
        createOemFan(pid_control::ZoneInterface* zone, const std::string& id,
                     const std::vector<std::string>& outputs,
                     const pid_control::ec::OemFanInfo& info,
                     std::map<std::string, double> weights) const
    {
        return createOemFan_(zone, id, outputs, info, std::move(weights));
    }
    // OemFanController::setOemFanInfo on a controller from createOemFan().
    // The class's type information lives in the plug-in only, so the
    // sanitizer's check of the downcast (which needs it at link time) is
    // left out here.
    __attribute__((no_sanitize("vptr"))) void
        setOemFanInfo(pid_control::Controller& controller,
                      const pid_control::ec::OemFanInfo& info) const
    {
        setOemFanInfo_(static_cast<pid_control::OemFanController*>(&controller),
                       info);
    }

private:
    // The exported function whose demangled name is `qualified` followed
    // by its parameter list.
    void* symbol(const std::string& qualified) const;

    void* handle_ = nullptr;
    std::string path_;

    using BuildOem = void (*)(const nlohmann::json&, pid_control::ec::OemInfo*);
    using BuildOemFan = void (*)(const nlohmann::json&,
                                 pid_control::ec::OemFanInfo*);
    using CreateOem = std::unique_ptr<pid_control::OemController> (*)(
        pid_control::ZoneInterface*, const std::string&,
        const std::vector<std::string>&, const pid_control::ec::OemInfo&);
    using CreateOemFan = std::unique_ptr<pid_control::OemFanController> (*)(
        pid_control::ZoneInterface*, const std::string&,
        const std::vector<std::string>&, const pid_control::ec::OemFanInfo&,
        std::map<std::string, double>);
    // A member function called with the object as its first argument.
    using SetOemFanInfo = void (*)(pid_control::OemFanController*,
                                   const pid_control::ec::OemFanInfo&);

    BuildOem buildOemPid_ = nullptr;
    BuildOemFan buildOemFanPid_ = nullptr;
    CreateOem createOem_ = nullptr;
    CreateOemFan createOemFan_ = nullptr;
    SetOemFanInfo setOemFanInfo_ = nullptr;
};

} // namespace oemfantest
