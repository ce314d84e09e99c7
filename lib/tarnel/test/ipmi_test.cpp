/*
 * Tests the IPMI request functions on several roads. On a private bus, StandinHost serves the
 * execute method: it records each request and answers with the completion code and data the test
 * sets, and the tests check how requests are encoded and how responses fit the caller's buffer.
 * The remote tests point TARNEL_IPMI_STANDIN at a JSON description holding canned responses and a
 * record file. The interface layer appends one JSON event per line to that file, and the tests
 * read it back to check the order and configuration of the lan, ipmb and serial roads, refused
 * input, and locking of serial devices across processes and users.
 */
#include "tarnel/ipmi.h"
#include "tarnel/sdbus_handles.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <platform/standin.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <testbench/addressed_signals.hpp>
#include <testbench/bus_client.hpp>
#include <testbench/capture.hpp>
#include <testbench/child.hpp>
#include <testbench/raw_server.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// ---- D-Bus road: a stand-in IPMI host on the test's private bus ----------

struct HostRequest
{
    // Fields hold what execute decoded from the last call, including the caller's unique bus name
    // in sender.
    uint8_t netfn = 0;
    uint8_t lun = 0;
    uint8_t cmd = 0;
    Bytes data;
    std::map<std::string, uint32_t> options;
    std::string sender;
};

// Serves xyz.openbmc_project.Ipmi.Server.execute on its own connection and
// thread; answers with `cc` and `data`, or with an error when `fail`.
class StandinHost
{
public:
    void answer(uint8_t cc, Bytes data)
    {
        std::lock_guard lock(mutex_);
        cc_ = cc;
        data_ = std::move(data);
        fail_ = false;
    }
    void fail()
    {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }
    HostRequest last()
    {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    // Reads three bytes, a byte array and an a{sv} dictionary whose values are read only as
    // uint32. Records the request under the mutex, then either sets a D-Bus error or replies with
    // a (yyyyay) struct. The reply's netfn has its low bit set, so 0x06 answers as 0x07.
    static int execute(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<StandinHost*>(userdata);
        HostRequest req;
        sd_bus_message_read(m, "yyy", &req.netfn, &req.lun, &req.cmd);
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read_array(m, 'y', &data, &size);
        req.data.assign(static_cast<const uint8_t*>(data),
                        static_cast<const uint8_t*>(data) + size);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0)
        {
            const char* key = nullptr;
            uint32_t value = 0;
            sd_bus_message_read(m, "s", &key);
            sd_bus_message_read(m, "v", "u", &value);
            req.options[key] = value;
            sd_bus_message_exit_container(m);
        }
        const char* sender = sd_bus_message_get_sender(m);
        req.sender = sender != nullptr ? sender : "";
        std::lock_guard lock(self->mutex_);
        self->last_ = req;
        if (self->fail_)
        {
            return sd_bus_error_set(error,
                                    "xyz.openbmc_project.Common.Error."
                                    "InternalFailure",
                                    "host says no");
        }
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_method_return(m, &raw);
        tarnel::sd::MessagePtr reply(raw);
        sd_bus_message_open_container(reply.get(), 'r', "yyyyay");
        sd_bus_message_append(reply.get(), "yyyy", req.netfn | 1, req.lun,
                              req.cmd, self->cc_);
        // An empty vector's data() may be null, so a static byte gives the empty array append a
        // valid pointer.
        static const uint8_t none = 0;
        sd_bus_message_append_array(
            reply.get(), 'y', self->data_.empty() ? &none : self->data_.data(),
            self->data_.size());
        sd_bus_message_close_container(reply.get());
        // A null bus makes sd_bus_send use the message's own bus.
        return sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("execute", "yyyaya{sv}", "(yyyyay)", execute,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    // mutex_ guards cc_, data_, fail_ and last_, which the server thread reads and the test thread
    // writes.
    std::mutex mutex_;
    uint8_t cc_ = 0;
    Bytes data_;
    bool fail_ = false;
    HostRequest last_;
    // Last: its thread stops before the state above goes.
    testbench::RawServer server_{
        "xyz.openbmc_project.Ipmi.Host", [this](sd_bus* bus) {
            return sd_bus_add_object_vtable(
                bus, nullptr, "/xyz/openbmc_project/Ipmi",
                "xyz.openbmc_project.Ipmi.Server", kVtable, this);
        }};
};

class IpmiDbusTest : public ::testing::Test
{
protected:
    testbench::PrivateBus bus;
    StandinHost host;
    testbench::BusClient client;
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
};

TEST_F(IpmiDbusTest, RequestIsEncodedAndResponseCopied)
{
    host.answer(0x00, {0x20, 0x81, 0x05});
    const Bytes req = {1, 2, 3};
    uint8_t cc = 0xff;
    uint8_t rsp[16] = {};
    int rspLen = sizeof(rsp);
    ASSERT_EQ(ipmi_cmd_call_with_dbus(client.get(), 0x06, 0x01, req.data(), 3,
                                      &cc, rsp, &rspLen),
              0);
    HostRequest seen = host.last();
    EXPECT_EQ(seen.netfn, 0x06);
    EXPECT_EQ(seen.lun, 0);
    EXPECT_EQ(seen.cmd, 0x01);
    EXPECT_EQ(seen.data, req);
    // Each call sends the options userId 0 and privilege 4.
    EXPECT_EQ(seen.options, (std::map<std::string, uint32_t>{
                                {"userId", 0}, {"privilege", 4}}));
    EXPECT_EQ(cc, 0x00);
    // rspLen becomes the number of data bytes, 3, without the netfn, cmd and cc of the reply.
    EXPECT_EQ(rspLen, 3);
    EXPECT_EQ(Bytes(rsp, rsp + 3), (Bytes{0x20, 0x81, 0x05}));
}

TEST_F(IpmiDbusTest, ResponseLongerThanTheCapacityFails)
{
    host.answer(0x00, Bytes(10, 0xab));
    uint8_t cc = 0xff;
    uint8_t rsp[10];
    std::memset(rsp, 0x11, sizeof(rsp));
    int rspLen = 8;
    // A capacity of 8 for 10 bytes makes the call return -1 with rspLen and rsp untouched, so
    // rsp[0] keeps 0x11.
    EXPECT_EQ(ipmi_cmd_call_ext(client.get(), 3000000, 0x0a, 0x10, nullptr, 0,
                                &cc, rsp, &rspLen),
              -1);
    EXPECT_EQ(rspLen, 8);
    EXPECT_EQ(rsp[0], 0x11);
    EXPECT_THAT(log.text(), HasSubstr("Buffer not enough."));

    // With a capacity of exactly 10 the same response fits.
    rspLen = 10;
    EXPECT_EQ(ipmi_cmd_call_ext(client.get(), 3000000, 0x0a, 0x10, nullptr, 0,
                                &cc, rsp, &rspLen),
              0);
    EXPECT_EQ(rspLen, 10);
    EXPECT_EQ(rsp[9], 0xab);
}

TEST_F(IpmiDbusTest, ResponseWithoutDataSetsLengthZero)
{
    host.answer(0xc1, {});
    uint8_t cc = 0;
    uint8_t rsp[4] = {9, 9, 9, 9};
    int rspLen = 4;
    EXPECT_EQ(ipmi_cmd_call_with_dbus(client.get(), 0x06, 0x02, nullptr, 0, &cc,
                                      rsp, &rspLen),
              0);
    EXPECT_EQ(cc, 0xc1);
    // With no data the completion code still arrives, rspLen becomes 0 and the buffer keeps its
    // 9s.
    EXPECT_EQ(rspLen, 0);
    EXPECT_EQ(rsp[0], 9);
}

TEST_F(IpmiDbusTest, HostErrorIsReturnedAndLogged)
{
    host.fail();
    uint8_t cc = 0;
    uint8_t rsp[4];
    int rspLen = 4;
    EXPECT_LT(ipmi_cmd_call_with_dbus(client.get(), 0x06, 0x01, nullptr, 0, &cc,
                                      rsp, &rspLen),
              0);
    // The log shows netfn and cmd in decimal, along with the D-Bus error's name and message.
    EXPECT_THAT(log.text(),
                HasSubstr("Send netFn 6 Cmd 1 failed. error.name: "
                          "xyz.openbmc_project.Common.Error."
                          "InternalFailure, error.message: host says no"));
}

TEST_F(IpmiDbusTest, LibraryBusRoad)
{
    host.answer(0x00, {0x42});
    uint8_t cc = 0xff;
    uint8_t rsp[4] = {};
    int rspLen = 4;
    // ipmi_cmd_call takes no bus: it uses the library's own connection, here to the private bus.
    EXPECT_EQ(ipmi_cmd_call(0x2c, 0x05, nullptr, 0, &cc, rsp, &rspLen), 0);
    EXPECT_EQ(rspLen, 1);
    EXPECT_EQ(rsp[0], 0x42);
    EXPECT_EQ(host.last().netfn, 0x2c);
}

// The library's own bus is kept between calls and no loop processes it:
// what others address to it while a request waits must not stay behind.
TEST_F(IpmiDbusTest, LibraryBusKeepsNothingOthersSent)
{
    host.answer(0x00, {0x42});
    uint8_t cc = 0xff;
    uint8_t rsp[4] = {};
    int rspLen = 4;
    const auto request = [&] {
        rspLen = 4;
        return ipmi_cmd_call(0x06, 0x01, nullptr, 0, &cc, rsp, &rspLen);
    };
    // The connection of an earlier test's bus fails once, then is replaced.
    ASSERT_TRUE(request() == 0 || request() == 0);
    const std::string library = host.last().sender;
    ASSERT_THAT(library, ::testing::StartsWith(":"));

    // 32 MiB that the connection would keep.
    constexpr int sent = 32;
    // 32 signals of 1 MiB each go to the library's unique name. After one more request, the
    // process may have grown by less than a quarter of the 32 MiB, i.e. 8 MiB, so the signals were
    // not kept.
    constexpr std::size_t bytes = 1024 * 1024;
    const std::size_t before = testbench::allocatedBytes();
    testbench::sendAddressedSignals(library, sent, bytes);
    EXPECT_EQ(request(), 0);
    EXPECT_EQ(host.last().sender, library);
    const std::size_t after = testbench::allocatedBytes();
    EXPECT_LT(after, before + sent * bytes / 4)
        << "grew by " << (after - before) << " bytes";
}

TEST(IpmiDbusTimeout, SilentHostTimesOut)
{
    testbench::PrivateBus bus;
    // Owns the host's name and never reads its messages.
    testbench::BusClient silent;
    // The silent client owns the host's name, so requests reach it but get no answer, and the
    // 200000 timeout ends in -ETIMEDOUT.
    ASSERT_GE(
        sd_bus_request_name(silent.get(), "xyz.openbmc_project.Ipmi.Host", 0),
        0);
    testbench::BusClient client;
    uint8_t cc = 0;
    uint8_t rsp[4];
    int rspLen = 4;
    EXPECT_EQ(ipmi_cmd_call_ext(client.get(), 200000, 0x06, 0x01, nullptr, 0,
                                &cc, rsp, &rspLen),
              -ETIMEDOUT);
}

// The IPMI host of the platform stand-ins answers Get Device ID the way the
// host daemon does: the request arrives as the host daemon reads it.
TEST(IpmiPlatformHost, GetDeviceIdFromThePlatformStandin)
{
    testbench::PrivateBus bus;
    // Started from the platform's "ipmi-host" service file on the private bus; the client is
    // closed before its call is read back.
    platform::Standin standin({.files = {platform::serviceFile("ipmi-host")}});
    const Bytes req = {0x01, 0x02};
    uint8_t cc = 0xff;
    uint8_t rsp[32] = {};
    int rspLen = sizeof(rsp);
    {
        testbench::BusClient client;
        EXPECT_EQ(ipmi_cmd_call_with_dbus(client.get(), 0x06, 0x01, req.data(),
                                          2, &cc, rsp, &rspLen),
                  0);
    }
    EXPECT_EQ(cc, 0x00);
    ASSERT_EQ(rspLen, 15);
    EXPECT_EQ(rsp[0], 0x20);
    EXPECT_EQ(rsp[5], 0xbf);

    std::vector<platform::Call> calls =
        standin.waitForCalls("xyz.openbmc_project.Ipmi.Server", "execute");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/xyz/openbmc_project/Ipmi");
    EXPECT_EQ(calls[0].signature, "yyyaya{sv}");
    // The recorded arguments show each option's variant as an object of "sig" and "value".
    EXPECT_EQ(calls[0].args, json::parse(R"([6, 0, 1, [1, 2],
                  {"userId": {"sig": "u", "value": 0},
                   "privilege": {"sig": "u", "value": 4}}])"));
}

// ---- interface roads against the stand-in interface layer ----------------

class IpmiRemoteTest : public ::testing::Test
{
protected:
    IpmiRemoteTest()
    {
        // The variable is set before describe so that the interface layer reads this test's own
        // description; describe({}) writes the default responses.
        setenv("TARNEL_IPMI_STANDIN", descPath.c_str(), 1);
        describe({});
    }
    ~IpmiRemoteTest() override
    {
        unsetenv("TARNEL_IPMI_STANDIN");
    }

    void describe(json desc)
    {
        // The record path is added to every description, so the same record file is read back even
        // after describe is called again.
        desc["record"] = recordPath;
        if (!desc.contains("responses"))
        {
            // Defaults: netfn 6 cmd 1 answers 10 bytes of 7, cmd 2 answers cc 0xc0 with no data,
            // and cmd 3 never answers.
            desc["responses"] = json::array(
                {{{"netfn", 6}, {"cmd", 1}, {"cc", 0}, {"data", Bytes(10, 7)}},
                 {{"netfn", 6}, {"cmd", 2}, {"cc", 0xc0}, {"data", Bytes{}}},
                 {{"netfn", 6}, {"cmd", 3}, {"noResponse", true}}});
        }
        testbench::writeFile(descPath, desc.dump());
    }
    std::vector<json> events() const
    {
        std::vector<json> out;
        std::istringstream in(testbench::readFile(recordPath));
        std::string line;
        // The record file holds one JSON object per line, in the order the events happened.
        while (std::getline(in, line))
        {
            out.push_back(json::parse(line));
        }
        return out;
    }
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const json& e : events())
        {
            names.push_back(e["event"]);
        }
        return names;
    }
    json firstEvent(const std::string& name) const
    {
        for (const json& e : events())
        {
            if (e["event"] == name)
            {
                return e;
            }
        }
        // Returns a JSON null when no event has the name, which the tests compare with nullptr.
        return nullptr;
    }

    testbench::TempRoot root;
    testbench::TempDir dir;
    std::string descPath = dir.path() + "/standin.json";
    std::string recordPath = dir.path() + "/calls.jsonl";
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
};

TEST_F(IpmiRemoteTest, LanRoadConfiguresTheSessionAndNeverLogsThePassword)
{
    const Bytes data = {0xaa, 0xbb};
    uint8_t cc = 0xff;
    uint8_t rsp[16] = {};
    int rspLen = sizeof(rsp);
    // netfn 0x46 is passed so that the begin event shows the masking: 0x46 & 0x3f = 0x06.
    ASSERT_EQ(ipmi_lan_send("10.0.0.9", "admin", "s3cr3t-pw", 0x46, 0x01,
                            data.data(), 2, &cc, rsp, &rspLen),
              0);
    EXPECT_EQ(cc, 0);
    EXPECT_EQ(rspLen, 10);
    EXPECT_EQ(rsp[9], 7);

    // Setup runs up to open, begin and end frame the exchange, and the teardown follows.
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"log_init", "load", "configure", "open",
                                        "begin", "end", "log_halt", "cleanup",
                                        "close"}));
    json conf = firstEvent("configure");
    EXPECT_EQ(firstEvent("load")["interface"], "lanplus");
    EXPECT_EQ(conf["hostname"], "10.0.0.9");
    EXPECT_EQ(conf["username"], "admin");
    // Only the password's length, 9, is recorded.
    EXPECT_EQ(conf["passwordLength"], 9);
    EXPECT_EQ(conf["privilegeLevel"], 4);
    EXPECT_EQ(conf["retry"], 1);
    EXPECT_EQ(conf["lookupBit"], 0x10);
    EXPECT_EQ(conf["solEscapeChar"], "~");
    EXPECT_EQ(conf["cipherSuiteId"], 3);
    EXPECT_EQ(conf["ownAddress"], 0x20);
    EXPECT_EQ(conf["targetAddress"], 0x20);
    EXPECT_EQ(conf["targetLun"], 0);
    json begin = firstEvent("begin");
    EXPECT_EQ(begin["netfn"], 0x06); // masked to 6 bits
    EXPECT_EQ(begin["lun"], 0);
    EXPECT_EQ(begin["cmd"], 1);
    EXPECT_EQ(begin["data"], json(data));

    // Make the road fail too: the password must not show up anywhere.
    rspLen = 2;
    EXPECT_EQ(ipmi_lan_send("10.0.0.9", "admin", "s3cr3t-pw", 0x06, 0x01,
                            nullptr, 0, &cc, rsp, &rspLen),
              -1);
    EXPECT_THAT(log.text(), Not(HasSubstr("s3cr3t-pw")));
    EXPECT_THAT(testbench::readFile(recordPath), Not(HasSubstr("s3cr3t-pw")));
}

TEST_F(IpmiRemoteTest, FailedOpenSkipsTheRequest)
{
    // open's -5 is returned to the caller. No begin or end is recorded, and the teardown still
    // runs.
    describe({{"open", -5}});
    uint8_t cc = 0;
    int rspLen = 4;
    uint8_t rsp[4];
    EXPECT_EQ(ipmi_lan_send("h", "u", "p", 6, 1, nullptr, 0, &cc, rsp, &rspLen),
              -5);
    EXPECT_EQ(eventNames(),
              (std::vector<std::string>{"log_init", "load", "configure", "open",
                                        "log_halt", "cleanup", "close"}));
}

struct RoadCase
{
    const char* name;
    // Each road takes cmd, cc, the response buffer and its length, and fixes the rest of its
    // addressing.
    std::function<int(uint8_t, uint8_t*, uint8_t*, int*)> send;
};

TEST_F(IpmiRemoteTest, EveryRoadHandlesResponsesAlike)
{
    const std::vector<RoadCase> roads = {
        {"lan",
         [](uint8_t cmd, uint8_t* cc, uint8_t* rsp, int* len) {
             return ipmi_lan_send("h", "u", "p", 6, cmd, nullptr, 0, cc, rsp,
                                  len);
         }},
        {"ipmb",
         [](uint8_t cmd, uint8_t* cc, uint8_t* rsp, int* len) {
             return ipmi_ipmb_send(1, 0x2c, 6, cmd, nullptr, 0, cc, rsp, len);
         }},
        {"serial",
         [](uint8_t cmd, uint8_t* cc, uint8_t* rsp, int* len) {
             return ipmi_serial_send("serial-terminal", "ttyS1", 115200, 0, 6,
                                     cmd, nullptr, 0, cc, rsp, len);
         }},
    };
    for (const RoadCase& road : roads)
    {
        SCOPED_TRACE(road.name);
        uint8_t cc = 0xff;
        uint8_t rsp[10];
        std::memset(rsp, 0x11, sizeof(rsp));
        int rspLen = 8;
        EXPECT_EQ(road.send(1, &cc, rsp, &rspLen), -1); // 10 bytes into 8
        EXPECT_EQ(rspLen, 8);
        EXPECT_EQ(rsp[0], 0x11);

        rspLen = 10;
        EXPECT_EQ(road.send(1, &cc, rsp, &rspLen), 0);
        EXPECT_EQ(rspLen, 10);

        cc = 0;
        rspLen = 10;
        EXPECT_EQ(road.send(2, &cc, rsp, &rspLen), 0); // no data
        EXPECT_EQ(cc, 0xc0);
        EXPECT_EQ(rspLen, 0);

        cc = 0xff;
        // With no buffer and no length, only the completion code is delivered and the call
        // succeeds.
        EXPECT_EQ(road.send(1, &cc, nullptr, nullptr), 0); // code only
        EXPECT_EQ(cc, 0);

        // cmd 3 is marked noResponse in the default description, so every road returns -1.
        EXPECT_EQ(road.send(3, &cc, rsp, &rspLen), -1); // no response
    }
    // The log line names both sizes: the response's 10 and the caller's 8.
    EXPECT_THAT(log.text(), HasSubstr("Output buffer too small, rsp len: 10, "
                                      "output_len: 8."));
}

TEST_F(IpmiRemoteTest, IpmbAndSerialAddressing)
{
    uint8_t cc = 0;
    // netfn 0x30 has no response entry, so the call returns -1, yet configure was recorded. The
    // ipmb road records no open.
    ASSERT_EQ(
        ipmi_ipmb_send(2, 0x2c, 0x30, 0x1, nullptr, 0, &cc, nullptr, nullptr),
        -1); // no response for netfn 0x30: still configured
    json conf = firstEvent("configure");
    EXPECT_EQ(firstEvent("load")["interface"], "ipmb_dbus");
    EXPECT_EQ(conf["targetAddress"], 0x2c);
    EXPECT_EQ(conf["targetChannel"], 2);
    EXPECT_EQ(conf["ownAddress"], 0x20);
    EXPECT_EQ(conf["privilegeLevel"], 4);
    EXPECT_EQ(firstEvent("open"), nullptr);

    // The record is emptied so that firstEvent sees only the serial call.
    testbench::writeFile(recordPath, "");
    ASSERT_EQ(ipmi_serial_send("serial-basic", "/dev/ttyS2", 9600, 1, 6, 1,
                               nullptr, 0, &cc, nullptr, nullptr),
              0);
    conf = firstEvent("configure");
    EXPECT_EQ(firstEvent("load")["interface"], "serial-basic");
    // With the fourth argument 1 and 9600 baud, the recorded deviceFile is "/dev/ttyS2:9600:s".
    EXPECT_EQ(conf["deviceFile"], "/dev/ttyS2:9600:s");
    EXPECT_EQ(conf["targetAddress"], 0);
    EXPECT_EQ(conf["retry"], 1);
    // The lock file of a device path lies in directories of its own.
    EXPECT_EQ(access(root.at("/run/lock/ipmi_serial/dev/ttyS2").c_str(), F_OK),
              0);
}

TEST_F(IpmiRemoteTest, RefusedInputNeverReachesTheInterface)
{
    uint8_t cc = 0;
    // 70000 bytes are refused before any interface is loaded.
    Bytes big(70000, 1);
    EXPECT_EQ(ipmi_lan_send("h", "u", "p", 6, 1, big.data(), 70000, &cc,
                            nullptr, nullptr),
              -1);
    EXPECT_THAT(log.text(), HasSubstr("Input parameter length too long."));

    // Paths with a ".." component and the empty path are refused. Only log_init and log_halt are
    // recorded, so nothing was loaded, and nothing appears at /etc/passwd under the root.
    for (const char* device :
         {"../etc/passwd", "a/../../b", "..", "tty/..", ""})
    {
        EXPECT_EQ(ipmi_serial_send("serial-terminal", device, 115200, 0, 6, 1,
                                   nullptr, 0, &cc, nullptr, nullptr),
                  -1)
            << device;
    }
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"log_init", "log_halt"}));
    EXPECT_EQ(access(root.at("/etc/passwd").c_str(), F_OK), -1);

    // A description that offers only lanplus makes the ipmb road's load fail with the message
    // below.
    describe({{"interfaces", {"lanplus"}}});
    EXPECT_EQ(ipmi_ipmb_send(0, 0x2c, 6, 1, nullptr, 0, &cc, nullptr, nullptr),
              -1);
    EXPECT_THAT(log.text(),
                HasSubstr("ipmi_intf_load lan failed. no interface named "
                          "ipmb_dbus"));
}

TEST_F(IpmiRemoteTest, TwoProcessesOnOneSerialDeviceTakeTurns)
{
    // A delay of 300 ms makes the two exchanges interleave in the record unless the device lock
    // orders them.
    describe({{"delayMs", 300}});
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i)
    {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            uint8_t cc = 0;
            uint8_t rsp[16];
            int rspLen = sizeof(rsp);
            int r = ipmi_serial_send("serial-terminal", "ttyS0", 115200, 0, 6,
                                     1, nullptr, 0, &cc, rsp, &rspLen);
            // _exit ends the forked copy without running the parent test's exit handlers.
            _exit(r == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> exchanges;
    for (const json& e : events())
    {
        if (e["event"] == "begin" || e["event"] == "end")
        {
            exchanges.push_back(e["event"].get<std::string>() + ":" +
                                std::to_string(e["pid"].get<int>()));
        }
    }
    ASSERT_EQ(exchanges.size(), 4u);
    // Each exchange ends before the other process begins its own.
    EXPECT_EQ(exchanges[0].substr(6), exchanges[1].substr(4));
    EXPECT_EQ(exchanges[2].substr(6), exchanges[3].substr(4));
    EXPECT_EQ(exchanges[0].substr(0, 6), "begin:");
    EXPECT_EQ(exchanges[2].substr(0, 6), "begin:");
}

// What a row makes of /run/lock/ipmi_serial before a request to the device
// /dev/ttyS0, whose lock folder lies below it.
struct SerialLockWay
{
    const char* what;
    // Sent under its lock; false: refused at once, never sent.
    bool sent;
    // Puts the link; the path the request makes (sent) or must never make
    // (refused; empty: nothing to look at).
    std::function<std::string()> place;
};

// Where /run/lock is world-writable, a user may make ipmi_serial a link to
// a folder of theirs and hold the device's lock there, or to a folder of
// the system's and have root make dev/ttyS0 in it. Such a link is refused
// with the lock's line and the request ends at once; root's own link is
// followed.
TEST_F(IpmiRemoteTest, AnotherUsersLinkToTheSerialLockFolderIsRefused)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // A root of 0755 and /run/lock at 01777 give a world-writable, sticky lock folder that the
    // other user may put a link into.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    std::filesystem::create_directories(root.at("/run/lock"));
    ASSERT_EQ(chmod(root.at("/run/lock").c_str(), 01777), 0);
    const std::string folder = root.at("/run/lock/ipmi_serial");
    // The device path follows the folder's own "/".
    const std::string lock = folder + "//dev/ttyS0";
    std::unique_ptr<testbench::LockHeldByUser> held;
    // The symlink is made as the other user, so the link is theirs.
    auto theirLink = [&](const std::string& to) {
        testbench::runAsOtherUser(
            [&] { ASSERT_EQ(symlink(to.c_str(), folder.c_str()), 0); });
    };
    const SerialLockWay rows[] = {
        {"a user's link to a folder of theirs, where they hold the lock", false,
         [&] {
             const std::string theirs = root.at("/home/nobody");
             std::filesystem::create_directories(theirs);
             EXPECT_EQ(chown(theirs.c_str(), testbench::otherUser,
                             testbench::otherUser),
                       0);
             theirLink(theirs);
             // The other user holds the lock at the link's target. A request that followed the
             // link would wait there instead of being refused at once.
             held = std::make_unique<testbench::LockHeldByUser>(
                 testbench::otherUser, theirs + "/dev/ttyS0");
             return std::string();
         }},
        {"a user's link to a folder of root's", false,
         [&] {
             std::filesystem::create_directories(root.at("/etc"));
             theirLink(root.at("/etc"));
             return root.at("/etc/dev");
         }},
        {"root's own link", true,
         [&] {
             std::filesystem::create_directories(root.at("/var/lock/serial"));
             std::filesystem::create_directory_symlink(
                 root.at("/var/lock/serial"), folder);
             return root.at("/var/lock/serial/dev/ttyS0");
         }},
    };
    for (const SerialLockWay& row : rows)
    {
        SCOPED_TRACE(row.what);
        testbench::writeFile(recordPath, "");
        const std::string path = row.place();
        // A fatal assertion inside place leaves the row half built, so the test stops.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(held == nullptr || held->held());
        // The request runs in a child with its own log capture; childSucceededWithin catches both
        // a failed and a still-waiting child.
        const pid_t pid = testbench::startChild([&] {
            const testbench::SyslogCapture ownLog{
                testbench::Scope::thisProcess};
            uint8_t cc = 0xff;
            const int result =
                ipmi_serial_send("serial-terminal", "/dev/ttyS0", 115200, 0, 6,
                                 1, nullptr, 0, &cc, nullptr, nullptr);
            EXPECT_EQ(result, row.sent ? 0 : -1) << ownLog.text();
            if (!row.sent)
            {
                EXPECT_THAT(ownLog.text(),
                            HasSubstr("Unable to open lock file " + lock +
                                      " with flag 0x42. Owned by another "
                                      "user in a world-writable folder"));
            }
        });
        EXPECT_TRUE(testbench::childSucceededWithin(pid))
            << "the request failed or still waited";
        // The held lock is released before the next row.
        held.reset();
        EXPECT_EQ(firstEvent("begin") != nullptr, row.sent);
        if (row.sent)
        {
            EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        }
        else if (!path.empty())
        {
            EXPECT_FALSE(std::filesystem::exists(path))
                << "made through the link: " << path;
        }
        // The link is removed, so the next row starts without a lock folder.
        std::filesystem::remove(folder);
    }
}

} // namespace
