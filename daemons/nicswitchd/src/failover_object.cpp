/*
 * Publishes the daemon's state as seven read-only properties and one method on the failover
 * interface. Each getter reads its member by reference, and each setter stores a value and emits
 * PropertiesChanged for that one property. setFailOver calls go straight to the callback handed to
 * the constructor, and its return value or thrown sdbus::Error becomes the reply.
 */
#include "failover_object.hpp"

#include "tarnel/dbus_text.h"

#include <sdbus-c++/sdbus-c++.h>

namespace nicswitchd
{

namespace
{

// The order of the constructor's first signals, which is the order the members are declared in.
constexpr const char* memberOrder[] = {
    "interfaceName",   "packageID",    "preferrChannel", "failoverEnable",
    "channelLinkStat", "channelCount", "currentChannel"};

} // namespace

FailoverObject::FailoverObject(sdbus::IConnection& bus,
                               SetFailOver onSetFailOver) :
    onSetFailOver_(std::move(onSetFailOver)),
    object_(sdbus::createObject(bus, objectPath))
{
    // Capturing `member` by reference makes every read return the field's current value; object_,
    // declared last, is destroyed before the fields it reads.
    auto readOnly = [this](const char* name, auto& member) {
        object_->registerProperty(name)
            .onInterface(interfaceName)
            .withGetter([&member] { return member; });
    };
    readOnly("interfaceName", interfaceName_);
    readOnly("packageID", packageID_);
    readOnly("preferrChannel", preferrChannel_);
    readOnly("failoverEnable", failoverEnable_);
    readOnly("channelLinkStat", channelLinkStat_);
    readOnly("channelCount", channelCount_);
    readOnly("currentChannel", currentChannel_);
    // Open to every caller, as sdbus-c++ leaves a member not marked
    // privileged.
    object_->registerMethod("setFailOver")
        .onInterface(interfaceName)
        .withInputParamNames("enable", "channel")
        .withOutputParamNames("result")
        .implementedAs([this](bool enable, int32_t channel) {
            return onSetFailOver_(enable, channel);
        });
    object_->finishRegistration();
    object_->emitInterfacesAddedSignal({interfaceName});
    for (const char* name : memberOrder)
    {
        changed(name);
    }
}

void FailoverObject::changed(const char* property)
{
    object_->emitPropertiesChangedSignal(interfaceName, {property});
}

void FailoverObject::setInterfaceName(const std::string& value)
{
    // The driver's text: a byte sd-bus refuses would fail every signal
    // and read of the property.
    interfaceName_ = tarnel::dbusSafeText(value);
    // Emitted even when the text is unchanged, so each ready poll brings one signal for each
    // property it publishes.
    changed("interfaceName");
}

void FailoverObject::setFailoverEnable(bool value)
{
    failoverEnable_ = value;
    changed("failoverEnable");
}

bool FailoverObject::setInteger(const std::string& name, int32_t value)
{
    int32_t* member = name == "packageID"         ? &packageID_
                      : name == "preferrChannel"  ? &preferrChannel_
                      : name == "channelLinkStat" ? &channelLinkStat_
                      : name == "channelCount"    ? &channelCount_
                      : name == "currentChannel"  ? &currentChannel_
                                                  : nullptr;
    // An unknown name changes no field and emits nothing.
    if (member == nullptr)
    {
        return false;
    }
    *member = value;
    changed(name.c_str());
    return true;
}

} // namespace nicswitchd
