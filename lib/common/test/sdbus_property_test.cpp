// Property Get and Set on the plain sd-bus API against a service on a
// private bus: the values of each type, and the step and errno of every
// way a call fails.
#include "tarnel/sdbus_property.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/raw_server.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

namespace
{

using tarnel::sd::PropertyStep;

// The name the RawServer requests on the private bus; get() uses it unless a case names another
// service.
constexpr const char* kService = "xyz.openbmc_project.TestBench.Properties";
constexpr const char* kPath = "/xyz/openbmc_project/properties";
constexpr const char* kInterface = "xyz.openbmc_project.Properties";
// An object whose Get answers a reply without a variant.
constexpr const char* kEmptyPath = "/xyz/openbmc_project/empty";

// The served values; the handlers run on the server's thread.
struct Served
{
    // Held by getLabel and setLabel around every access to label.
    std::mutex lock;
    // The initial value; the failed-Set test checks that it is still this after every refused
    // write.
    std::string label = "first";
};

int getPin(sd_bus*, const char*, const char*, const char*,
           sd_bus_message* reply, void*, sd_bus_error*)
{
    // Only the bare int32 is appended; sd-bus wraps what a property getter appends in the variant
    // of the Get reply.
    return sd_bus_message_append(reply, "i", -1234);
}

int getCount(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*)
{
    // 4000000000 is larger than any int32, so getting it back unchanged shows that the unsigned
    // read is used.
    return sd_bus_message_append(reply, "u", 4000000000U);
}

int getReading(sd_bus*, const char*, const char*, const char*,
               sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "d", 41.5);
}

int getLabel(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* served = static_cast<Served*>(userdata);
    std::lock_guard hold(served->lock);
    // Label is served as type "s", so get<std::int32_t>("Label") meets a variant of another type
    // and fails at the type step.
    return sd_bus_message_append(reply, "s", served->label.c_str());
}

int setLabel(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* value, void* userdata, sd_bus_error*)
{
    const char* text = nullptr;
    // A failed read returns before the lock is taken, so label changes only after the string was
    // read.
    const int r = sd_bus_message_read(value, "s", &text);
    if (r < 0)
    {
        return r;
    }
    auto* served = static_cast<Served*>(userdata);
    std::lock_guard hold(served->lock);
    served->label = text;
    return 0;
}

int refuse(sd_bus*, const char*, const char*, const char*, sd_bus_message*,
           void*, sd_bus_error* error)
{
    // Serves as both getter and setter of Guarded, so every Get and Set of it ends in this
    // AccessDenied error; the tests expect -EACCES, with "not for you" in the message.
    return sd_bus_error_set_const(
        error, "org.freedesktop.DBus.Error.AccessDenied", "not for you");
}

int answerEmpty(sd_bus_message* call, void*, sd_bus_error*)
{
    // Answers any method call on kEmptyPath with an empty reply, so a Get there gets a reply that
    // holds no variant.
    return sd_bus_reply_method_return(call, "");
}

// Pin, Count and Reading have getters only, which is why a Set of Pin fails with -EROFS.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Pin", "i", getPin, 0, 0),
    SD_BUS_PROPERTY("Count", "u", getCount, 0, 0),
    SD_BUS_PROPERTY("Reading", "d", getReading, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Label", "s", getLabel, setLabel, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Guarded", "s", refuse, refuse, 0, 0),
    SD_BUS_VTABLE_END,
};

// Members are built in declaration order: the bus first, then served, so that its address exists
// before the server's callback registers the vtable, and the client last.
class SdbusProperty : public ::testing::Test
{
protected:
    template <typename T>
    tarnel::sd::PropertyValue<T> get(const char* property,
                                     const char* path = kPath,
                                     const char* service = kService)
    {
        // The path and service defaults are overridden only by the failure cases.
        return tarnel::sd::getProperty<T>(client.get(), service, path,
                                          kInterface, property);
    }

    int set(const char* property, const std::string& value)
    {
        // Returns 0 on success, else a negative errno.
        return tarnel::sd::setProperty(client.get(), kService, kPath,
                                       kInterface, property, value);
    }

    testbench::PrivateBus bus;
    Served served;
    testbench::RawServer server{
        kService, [this](sd_bus* b) {
            // &served becomes the userdata that getLabel and setLabel cast back.
            const int r = sd_bus_add_object_vtable(
                b, nullptr, kPath, kInterface, kVtable, &served);
            // A negative result from the vtable registration is returned as is, and the empty
            // object is not added.
            return r < 0 ? r
                         : sd_bus_add_object(b, nullptr, kEmptyPath,
                                             answerEmpty, nullptr);
        }};
    testbench::BusClient client;
};

TEST_F(SdbusProperty, ReadsEachTypeAndSetsAString)
{
    const auto pin = get<std::int32_t>("Pin");
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin.value, -1234);
    const auto count = get<std::uint32_t>("Count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count.value, 4000000000U);
    const auto reading = get<double>("Reading");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading.value, 41.5);

    ASSERT_EQ(set("Label", "second"), 0);
    const auto label = get<std::string>("Label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label.value, "second");

    // A container: the caller reads on inside the variant.
    const auto reply = tarnel::sd::getPropertyReply(
        client.get(), kService, kPath, kInterface, "Count", "u");
    // The reply is left inside the variant, so the caller reads "u" next and gets Count's value.
    ASSERT_TRUE(reply);
    std::uint32_t value = 0;
    EXPECT_GT(sd_bus_message_read(reply.reply.get(), "u", &value), 0);
    EXPECT_EQ(value, 4000000000U);
}

TEST_F(SdbusProperty, AFailedGetSaysItsStepAndErrno)
{
    // One failing Get each: how to make it, the step and negative errno it must report, and a
    // substring its message must hold (empty means the message must be empty).
    struct Case
    {
        const char* what;
        std::function<tarnel::sd::PropertyValue<std::int32_t>()> get;
        PropertyStep step;
        int error;
        // In the bus error's message kept for the caller's log line.
        const char* message;
    } cases[] = {
        {"no bus",
         [] {
             // A null bus fails at the call step with -ENOTCONN and leaves the message empty.
             return tarnel::sd::getProperty<std::int32_t>(
                 nullptr, kService, kPath, kInterface, "Pin");
         },
         PropertyStep::call, -ENOTCONN, ""},
        {"no such service",
         [this] {
             return get<std::int32_t>("Pin", kPath,
                                      "xyz.openbmc_project.TestBench.None");
         },
         PropertyStep::call, -EHOSTUNREACH,
         "xyz.openbmc_project.TestBench.None"},
        {"no such property", [this] { return get<std::int32_t>("None"); },
         PropertyStep::call, -EBADR, "None"},
        {"an error reply", [this] { return get<std::int32_t>("Guarded"); },
         PropertyStep::call, -EACCES, "not for you"},
        {"a path sd-bus refuses",
         [this] { return get<std::int32_t>("Pin", "no/path"); },
         PropertyStep::call, -EINVAL, "Invalid argument"},
        {"a variant of another type",
         [this] { return get<std::int32_t>("Label"); }, PropertyStep::type,
         -ENXIO, ""},
        {"a reply without a variant",
         [this] { return get<std::int32_t>("Pin", kEmptyPath); },
         PropertyStep::type, -ENXIO, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto got = c.get();
        EXPECT_FALSE(got);
        EXPECT_EQ(got.failed, c.step);
        EXPECT_EQ(got.error, c.error);
        // A failed Get leaves value at zero.
        EXPECT_EQ(got.value, 0);
        // An empty expected message requires got.message to be empty; otherwise a substring is
        // enough.
        if (*c.message == '\0')
        {
            EXPECT_EQ(got.message, "");
        }
        else
        {
            EXPECT_THAT(got.message, ::testing::HasSubstr(c.message));
        }
    }
    // The string form fails the same way, its value left empty.
    const auto label = get<std::string>("Pin");
    // Pin is a variant of type "i", so reading it as a string fails at the type step.
    EXPECT_EQ(label.failed, PropertyStep::type);
    EXPECT_EQ(label.value, "");
}

TEST_F(SdbusProperty, AFailedSetGivesItsErrnoAndChangesNothing)
{
    EXPECT_EQ(tarnel::sd::setProperty(nullptr, kService, kPath, kInterface,
                                      "Label", "x"),
              -ENOTCONN);
    EXPECT_EQ(set("Guarded", "x"), -EACCES);
    EXPECT_EQ(set("Pin", "x"), -EROFS); // read-only
    EXPECT_EQ(set("None", "x"), -EBADR);
    // After the four refused Sets, Label still reads "first".
    EXPECT_EQ(get<std::string>("Label").value, "first");
}

} // namespace
