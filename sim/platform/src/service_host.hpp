// One served service: its own system-bus connection owning the service's
// bus name, and a fallback handler on "/" that answers every call from the
// service's description (properties, canned method answers, introspection,
// object managers and the run-time control interface).
#pragma once

#include "description.hpp"
#include "record_log.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin
{

// The private interface through which tests steer a stand-in at run time.
inline constexpr const char* controlInterface =
    "xyz.openbmc_project.Tarnel.Standin";

class ServiceHost;
// Every service of the stand-in (what an object mapper answers from).
using ServiceHosts = std::vector<std::unique_ptr<ServiceHost>>;

class ServiceHost
{
public:
    // Validates the description, connects, registers the handler and
    // requests the bus name; throws std::runtime_error on any failure.
    // `peers` (kept by pointer) are the services an object mapper sees.
    ServiceHost(Service service, sd_event* event, RecordLog& log,
                const ServiceHosts* peers = nullptr);
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    const std::string& name() const
    {
        return service_.name;
    }
    const Service& service() const
    {
        return service_;
    }

private:
    static int onMessage(sd_bus_message* m, void* userdata,
                         sd_bus_error* error);
    void dispatch(sd_bus_message* m, const std::string& path,
                  const std::string& iface, const std::string& member,
                  const nlohmann::json& args);
    void record(sd_bus_message* m, const nlohmann::json& args);
    const Method* findMethod(sd_bus_message* m) const;

    void onProperties(sd_bus_message* m, const std::string& path,
                      const std::string& member, const nlohmann::json& args);
    void onControl(sd_bus_message* m, const std::string& member,
                   const nlohmann::json& args);
    void onMethod(sd_bus_message* m, const std::string& path,
                  const std::string& iface, const std::string& member);
    void onMapper(sd_bus_message* m, const std::string& member,
                  const nlohmann::json& args);

    void setProperty(const std::string& path, const std::string& iface,
                     const std::string& name, Property& property,
                     nlohmann::json value);
    void addProperty(const std::string& path, const std::string& iface,
                     const std::string& name, Property property);
    void emitPropertiesChanged(const std::string& path,
                               const std::string& iface,
                               const std::string& name,
                               const Property& property);
    void emit(const std::string& path, const std::string& iface,
              const std::string& member, const std::string& sig,
              const nlohmann::json& args);

    void reply(sd_bus_message* call, const std::string& sig,
               const nlohmann::json& values);
    // Appends `values` to a scratch message to prove they fit `sig`.
    void checkFits(const std::string& sig, const nlohmann::json& values,
                   const std::string& where);
    void validate();

    nlohmann::json managedObjects(const std::string& managerPath) const;

    Service service_;
    RecordLog& log_;
    const ServiceHosts* peers_;
    tarnel::sd::BusPtr bus_;
    tarnel::sd::SlotPtr slot_;
};

} // namespace standin
