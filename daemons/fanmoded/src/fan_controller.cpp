#include "fan_controller.hpp"

#include "files.hpp"
#include "log.hpp"

#include <algorithm>
#include <sdbus-c++/sdbus-c++.h>

namespace fanmoded
{

fanController::fanController(std::string name, sdbus::IConnection& bus,
                             fanConfig_t config, const RateScale& scale) :
    pwmPath(config.path),
    name(std::move(name)), config(std::move(config)), scale_(scale),
    object_(sdbus::createObject(bus, fanPathPrefix + this->name))
{
    // The setters never change what the bus layer holds: no property of
    // this interface emits PropertiesChanged on a write. Only root and the
    // daemon's own user may write (sd-bus answers anyone else
    // AccessDenied); reading is open to everyone.
    object_->registerProperty("valuePwm")
        .onInterface(fanInterface)
        .withGetter([this] { return readPwm(); })
        .withSetter([this](const int32_t& v) { setPwm(v); })
        .markAsPrivileged();
    object_->registerProperty("valueRate")
        .onInterface(fanInterface)
        .withGetter([this] { return scale_.pwmToRate(readPwm()); })
        .withSetter([this](const int32_t& v) { setRate(v); })
        .markAsPrivileged();
    object_->registerProperty("value")
        .onInterface(fanInterface)
        .withGetter([this] { return readPwm(); })
        .withSetter([this](const int32_t& v) { setValue(v); })
        .markAsPrivileged();
    object_->registerProperty("hardware")
        .onInterface(fanInterface)
        .withGetter([this] { return this->config.hardware; });
    object_->finishRegistration();

    object_->emitInterfacesAddedSignal({fanInterface});
    for (const char* property : {"valuePwm", "valueRate", "value", "hardware"})
    {
        object_->emitPropertiesChangedSignal(fanInterface, {property});
    }
}

int fanController::readPwm() const
{
    return readFileNumber(pwmPath);
}

void fanController::setPwm(int32_t v)
{
    int32_t w = 0;
    if (scale_.inverted())
    {
        // 0 is full speed; the minimum speed is the upper bound.
        w = std::clamp(v, 0, std::max(scale_.minPwm(), 0));
    }
    else if (v >= 255)
    {
        w = 255;
    }
    else
    {
        w = std::max(v, scale_.minPwm());
    }
    write(v, "", w);
    pwm = w;
}

void fanController::setRate(int32_t v)
{
    int32_t r = scale_.clampRate(v);
    write(v, "rate ", scale_.rateToPwm(r));
    rate = r;
}

void fanController::setValue(int32_t v)
{
    write(v, "", std::min(v, 255));
}

void fanController::write(int32_t requested, const char* what, int32_t w)
{
    FANMODED_LOG("dbus  %s set pwm : %s%d\n", name.c_str(), what, requested);
    FANMODED_LOG("%s   write pwm : %d\n", name.c_str(), w);
    writePwmFile(pwmPath, w);
}

} // namespace fanmoded
