// PMBus access and the model drivers against simulated PSUs: this program
// runs under the hardware simulator's preload.
#include "pmbus.h"
#include "psu_driver.h"
#include "sim_psu.hpp"
#include "tarnel/smbus.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <testbench/testbench.hpp>

namespace
{

using powerunit::test::InProcessHardware;
using powerunit::test::psuDevice;

// The only bus the fixture creates; calls on kBus + 1 reach a bus the simulator was never given
// and are expected to return -1.
constexpr int kBus = 6;

// Each test gets a fresh temporary root, a temporary directory for the simulator, a hardware
// control built on that directory and the in-process hook, so no device, log entry or registration
// file outlives one test.
class DriverTest : public ::testing::Test
{
protected:
    // Adds one simulated PSU on kBus, then writes the description again, as SetUp does after
    // adding the bus, so that it includes every device added so far; the tests use extra to set
    // registers beside the preset.
    void addPsu(uint16_t addr, const std::string& preset,
                const nlohmann::json& extra = nullptr)
    {
        hw.addDevice(kBus, psuDevice(addr, preset, extra));
        hw.writeDescription();
    }

    void SetUp() override
    {
        hw.addBus(kBus);
        hw.writeDescription();
        // Three registrations: an exact-model entry giving CRPS550N2 the PEC driver, a GreatWall
        // entry with an empty model that the selection test shows catching other GreatWall models,
        // and one for LITEON.
        testbench::writeFile(root.at("/etc/default/obmc/psu/driver.json"),
                             R"({"psu_register": [
            {"id": "GreatWall", "model": "CRPS550N2", "driver": "greatwall_crps550n2_pec"},
            {"id": "GreatWall", "model": "", "driver": "greatwall_crps800n2w"},
            {"id": "LITEON", "model": "", "driver": "liteon"}]})");
    }

    // Transactions of one register.
    std::vector<hwsim::Transaction> of(uint8_t reg, char dir = 'r') const
    {
        std::vector<hwsim::Transaction> out;
        for (const auto& t : hw.transactions())
        {
            // Only transactions whose op starts with "smbus" count, so other kinds of log entries
            // never match; callers pass dir as 'r' or 'w'.
            if (t.cmd == reg && t.dir == dir && t.op.starts_with("smbus"))
            {
                out.push_back(t);
            }
        }
        return out;
    }

    // Members are built in declaration order: dir comes before hw, which takes dir's path, and hw
    // before inProcess, which takes hw, so reordering these fields would hand a constructor an
    // unbuilt object.
    testbench::TempRoot root;
    testbench::TempDir dir{"psu-driver"};
    hwsim::Control hw{dir.path()};
    InProcessHardware inProcess{hw};
};

TEST_F(DriverTest, ProbeTellsPresenceAndSupply)
{
    addPsu(0x58, "greatwall-crps550n2");
    // Both outputs start at 7, which is neither 0 nor 1, so any field the probe leaves unwritten
    // shows up in the checks.
    uint32_t exist = 7;
    uint32_t supply = 7;
    ASSERT_EQ(0, psu_status_probe(kBus, 0x58, &exist, &supply));
    EXPECT_EQ(1u, exist);
    EXPECT_EQ(1u, supply);

    // With its input removed the PSU still answers, so presence stays 1 while supply drops to 0.
    hw.patch(kBus, 0x58, {{"input", false}});
    ASSERT_EQ(0, psu_status_probe(kBus, 0x58, &exist, &supply));
    EXPECT_EQ(1u, exist);
    EXPECT_EQ(0u, supply);

    // Clearing the log after the removal leaves only this probe's transactions for the count
    // below.
    hw.setPresent(kBus, 0x58, false);
    hw.clearLog();
    ASSERT_EQ(0, psu_status_probe(kBus, 0x58, &exist, &supply));
    EXPECT_EQ(0u, exist);
    EXPECT_EQ(0u, supply);
    EXPECT_EQ(5u, of(REG_READ_VIN).size()); // five tries, no PEC, forced
    EXPECT_FALSE(of(REG_READ_VIN).front().pec);
    EXPECT_TRUE(of(REG_READ_VIN).front().force);

    // For a bus that was never added, the probe returns -1 before writing either output, so both
    // keep their 7.
    exist = supply = 7;
    EXPECT_EQ(-1, psu_status_probe(kBus + 1, 0x58, &exist, &supply));
    EXPECT_EQ(7u, exist);
    EXPECT_EQ(7u, supply);
}

TEST_F(DriverTest, TransfersAreRetriedFiveTimes)
{
    addPsu(0x58, "greatwall-crps550n2");
    const int fd = psu_open(kBus, 0x58, false);
    ASSERT_GE(fd, 0);
    uint16_t word = 0;
    // The injected failures are spent one transfer at a time, so four failed tries still leave the
    // fifth to succeed, and the word converts to 230 V, which is 230000 in milli-units.
    hw.fail(kBus, 0x58, "io", 4);
    EXPECT_EQ(0, psu_read_word(fd, REG_READ_VIN, &word));
    EXPECT_EQ(230000, psu_data_convert(PSU_FMT_LINEAR11, word, 0));
    // Five failures use up every try, so the read returns a negative code.
    hw.fail(kBus, 0x58, "io", 5);
    EXPECT_GT(0, psu_read_word(fd, REG_READ_VIN, &word));
    // Descriptors from psu_open are released with smbus_close.
    smbus_close(fd);
}

TEST_F(DriverTest, StableReadNeedsFourEqualReads)
{
    // Register 0xA7 is fixed at 0x1234, so every read returns the same word.
    addPsu(0x58, "greatwall-crps550n2",
           {{"regs", {{"0xa7", {{"word", 0x1234}}}}}});
    const int fd = psu_open(kBus, 0x58, false);
    ASSERT_GE(fd, 0);
    hw.clearLog();
    uint16_t word = 0;
    EXPECT_EQ(0, psu_read_word_stable(fd, 0xA7, &word));
    EXPECT_EQ(0x1234, word);
    // A steady register takes exactly four transactions: one per read, with no retries.
    EXPECT_EQ(4u, of(0xA7).size());

    // A register that never answers: 20 passes of five tries, value 0.
    hw.fail(kBus, 0x58, "nack");
    hw.clearLog();
    // The word starts at 0x55, so the 0 checked below proves the call wrote it; even on total
    // failure the call returns 0.
    word = 0x55;
    EXPECT_EQ(0, psu_read_word_stable(fd, 0xA7, &word));
    EXPECT_EQ(0, word);
    // 20 passes of five tries each make 20 × 5 = 100 read transactions.
    EXPECT_EQ(100u, of(0xA7).size());
    smbus_close(fd);
}

TEST_F(DriverTest, SelectionTrimsAndMatchesTheRegistration)
{
    addPsu(0x58, "greatwall-crps550n2"); // "GreatWall##  ", "CRPS550N2  "
    addPsu(0x59, "greatwall-crps550n");  // not registered: manufacturer entry
    addPsu(0x5a, "acbel");               // not registered at all
    const psu_driver_t* driver = nullptr;
    ASSERT_EQ(0, psu_driver_match(kBus, 0x58, &driver));
    // The exact model entry wins over the GreatWall entry whose model is empty.
    EXPECT_STREQ("greatwall_crps550n2_pec", driver->name);
    ASSERT_EQ(0, psu_driver_match(kBus, 0x59, &driver));
    // 0x59's model has no exact entry, so the GreatWall entry with the empty model supplies its
    // driver.
    EXPECT_STREQ("greatwall_crps800n2w", driver->name);
    ASSERT_EQ(0, psu_driver_match(kBus, 0x5a, &driver));
    // A manufacturer with no entry gets the default driver object itself, compared here by
    // address.
    EXPECT_EQ(&psu_default_driver, driver);

    hw.fail(kBus, 0x58, "io", 5); // MFR_ID fails all its tries
    // A failed identity read returns a negative code and sets the output to null, although it held
    // the default driver just before.
    EXPECT_GT(0, psu_driver_match(kBus, 0x58, &driver));
    EXPECT_EQ(nullptr, driver);
    // An unknown bus gives -1.
    EXPECT_EQ(-1, psu_driver_match(kBus + 1, 0x58, &driver));
}

// What is no readable registration file (a directory, a FIFO with no
// writer, an endless device) gives every PSU the default driver, at once,
// and the file is read again on the next match. A large file is read
// whole.
TEST_F(DriverTest, AnUnreadableRegistrationFileGivesTheDefaultDriver)
{
    addPsu(0x58, "greatwall-crps550n2");
    const std::string path = root.at("/etc/default/obmc/psu/driver.json");
    const std::string registration =
        R"({"psu_register": [{"id": "GreatWall", "model": "CRPS550N2", )"
        R"("driver": "greatwall_crps550n2_pec"}]})";
    for (const auto& row : testbench::refusedFiles(0))
    {
        if (!row.thing)
        {
            continue; // a size: no bound, below
        }
        SCOPED_TRACE(row.name);
        // placeRefusedFile puts that kind of unusable file at the registration path, using the
        // registration text wherever the kind holds content.
        testbench::placeRefusedFile(path, row, registration);
        const psu_driver_t* driver = nullptr;
        ASSERT_EQ(0, psu_driver_match(kBus, 0x58, &driver));
        EXPECT_EQ(&psu_default_driver, driver);

        // remove_all is used rather than remove because the refused kind may be a directory; the
        // good file written next must then be picked up on the very next match.
        std::filesystem::remove_all(path);
        testbench::writeFile(path, registration);
        ASSERT_EQ(0, psu_driver_match(kBus, 0x58, &driver));
        EXPECT_STREQ("greatwall_crps550n2_pec", driver->name);
    }
    // Nested deeper than any registration: refused before it is parsed.
    testbench::writeFile(
        path,
        testbench::deeplyNestedJson(
            registration.substr(0, registration.size() - 1) + R"(, "other": )",
            "}"));
    // The registration's closing brace is dropped and an "other" member is added whose value nests
    // deeper than any registration; the whole file is refused, so even the valid entry before that
    // member goes unused.
    const psu_driver_t* driver = nullptr;
    ASSERT_EQ(0, psu_driver_match(kBus, 0x58, &driver));
    EXPECT_EQ(&psu_default_driver, driver);

    // 2 MiB of other members before the registrations.
    testbench::writeFile(path, R"({"pad": ")" + std::string(2 << 20, ' ') +
                                   "\", " + registration.substr(1));
    // 2 << 20 is 2,097,152 blanks inside the "pad" string, and substr(1) drops the registration's
    // opening brace so that its psu_register member continues the same object; a match found past
    // that padding proves the file is read whole.
    ASSERT_EQ(0, psu_driver_match(kBus, 0x58, &driver));
    EXPECT_STREQ("greatwall_crps550n2_pec", driver->name);
}

TEST_F(DriverTest, InventoryVariants)
{
    // 0x58's revision block holds the bytes 0x01 and 0x02, and 0x5b's serial is just "AB"; the
    // other two PSUs keep their presets.
    addPsu(0x58, "greatwall-crps550n2",
           {{"regs", {{"0x9b", {{"block", {0x01, 0x02}}}}}}});
    addPsu(0x59, "liteon");
    addPsu(0x5a, "artesyn");
    addPsu(0x5b, "greatwall-crps550n2",
           {{"regs", {{"0x9e", {{"block", "AB"}}}}}});

    psu_inventory_t inv{};
    // Drivers are taken here by name, not by registration, so each runs on whatever PSU the test
    // points it at.
    const psu_driver_t* serialPn = psu_driver_find("greatwall_crps550n2");
    ASSERT_EQ(0, serialPn->get_inventory(kBus, 0x58, serialPn, &inv));
    EXPECT_STREQ("GreatWall", inv.id.text);
    EXPECT_STREQ("CRPS550N2", inv.model.text);
    EXPECT_STREQ("01.02", inv.revision.text); // not printable: hexadecimal
    EXPECT_STREQ("GW550N2A2403180001", inv.serial.text);
    // As the 0x58 case shows, the part number is the ten characters of the serial after its first
    // two: "GW550N2A2403180001" gives "550N2A2403".
    EXPECT_STREQ("550N2A2403", inv.pn.text);
    EXPECT_EQ(10, inv.pn.len);

    // inv still holds the 0x58 results, so the empty part number checked below must have been
    // written by this call.
    ASSERT_EQ(0, serialPn->get_inventory(kBus, 0x5b, serialPn, &inv));
    EXPECT_STREQ("", inv.pn.text); // a serial of two characters

    const psu_driver_t* liteon = psu_driver_find("liteon");
    ASSERT_EQ(0, liteon->get_inventory(kBus, 0x59, liteon, &inv));
    EXPECT_STREQ("LITEON", inv.id.text);
    EXPECT_STREQ("PS-2801-9L-PN", inv.pn.text);
    EXPECT_STREQ("03", inv.revision.text);

    const psu_driver_t* acbel = psu_driver_find("acbel");
    // The acbel driver reads an artesyn preset here; len counts the seven characters of "Artesyn"
    // without the terminator.
    ASSERT_EQ(0, acbel->get_inventory(kBus, 0x5a, acbel, &inv));
    EXPECT_STREQ("Artesyn", inv.id.text);
    EXPECT_EQ(7, inv.id.len);
    EXPECT_STREQ("1A", inv.revision.text);
    EXPECT_STREQ("CSU550AP-3-001", inv.pn.text);

    // A user_pn PSU without USER_DATA_00: the whole inventory fails empty.
    ASSERT_GT(0, liteon->get_inventory(kBus, 0x58, liteon, &inv));
    // inv still held the acbel results, so these empty strings show that the failure clears fields
    // the call never got to read.
    EXPECT_STREQ("", inv.id.text);
    EXPECT_STREQ("", inv.model.text);
}

TEST_F(DriverTest, SerialPnInventoryFailsOnlyOnItsIdentityOrSerial)
{
    // A block count of 0 is refused by the bus: that register fails, the
    // registers after it still read fine.
    struct Case
    {
        const char* reg;
        bool fails;
    };
    const std::vector<Case> cases{
        {"0x99", true},  // MFR_ID
        {"0x9a", true},  // MFR_MODEL
        {"0x9b", false}, // MFR_REVISION: left empty
        {"0x9c", false}, // MFR_LOCATION
        {"0x9d", false}, // MFR_DATE
        {"0x9e", true},  // MFR_SERIAL: the operation's result
    };
    uint16_t addr = 0x58;
    for (const auto& c : cases)
    {
        // Each case gets its own PSU, starting at 0x58 and one address higher per case, with only
        // its own register zeroed.
        addPsu(addr++, "greatwall-crps550n2", {{"regs", {{c.reg, 0}}}});
    }
    const psu_driver_t* driver = psu_driver_find("greatwall_crps550n2");
    // Addresses restart at 0x58, so this loop visits each PSU in the same order the first loop
    // assigned them.
    addr = 0x58;
    for (const auto& c : cases)
    {
        psu_inventory_t inv{};
        const int r = driver->get_inventory(kBus, addr, driver, &inv);
        if (c.fails)
        {
            // A failure on an identity or serial register returns a negative code and leaves id
            // and serial empty.
            EXPECT_GT(0, r) << c.reg;
            EXPECT_STREQ("", inv.id.text) << c.reg;
            EXPECT_STREQ("", inv.serial.text) << c.reg;
        }
        else
        {
            // A failure on an optional register still returns 0 with the rest of the inventory
            // filled.
            EXPECT_EQ(0, r) << c.reg;
            EXPECT_STREQ("GreatWall", inv.id.text) << c.reg;
            EXPECT_STREQ("CRPS550N2", inv.model.text) << c.reg;
            EXPECT_STREQ("GW550N2A2403180001", inv.serial.text) << c.reg;
            EXPECT_STREQ("550N2A2403", inv.pn.text) << c.reg;
        }
        ++addr;
    }
    // The failed optional register is the one left empty.
    psu_inventory_t inv{};
    // 0x5b is the fourth case, 0x58 + 3, whose MFR_LOCATION was zeroed: location stays empty while
    // the revision reads as plain text.
    ASSERT_EQ(0, driver->get_inventory(kBus, 0x5b, driver, &inv));
    EXPECT_STREQ("", inv.location.text);
    EXPECT_STREQ("A01", inv.revision.text);
}

TEST_F(DriverTest, RatingsFollowTheDriverFormat)
{
    addPsu(0x58, "greatwall-crps550n2"); // VOUT ratings in LINEAR16
    addPsu(0x59, "greatwall-crps550n");  // VOUT ratings in LINEAR11
    psu_ratings_t r16{};
    psu_ratings_t r11{};
    const psu_driver_t* linear16 = psu_driver_find("greatwall_crps550n2");
    const psu_driver_t* linear11 = psu_driver_find("greatwall_crps550n");
    ASSERT_EQ(0, linear16->get_ratings(kBus, 0x58, linear16, &r16));
    ASSERT_EQ(0, linear11->get_ratings(kBus, 0x59, linear11, &r11));
    // These fields match exactly; the last three ratings are compared within a tolerance, since
    // their raw words need not convert to a whole number of milli-units.
    EXPECT_EQ(90000, r16.vin_min);
    EXPECT_EQ(7000, r16.iin_max);
    EXPECT_EQ(620000, r16.pin_max);
    EXPECT_EQ(55000, r16.tambient_max);
    EXPECT_EQ(-5000, r16.tambient_min);
    EXPECT_NEAR(11400, r16.vout_min, 2);
    EXPECT_NEAR(12600, r11.vout_max, 10);
    EXPECT_NEAR(45800, r16.iout_max, 40);

    // The LINEAR16 driver on a LINEAR11 PSU misreads its VOUT ratings.
    psu_ratings_t wrong{};
    ASSERT_EQ(0, linear16->get_ratings(kBus, 0x59, linear16, &wrong));
    // Decoding a LINEAR11 word as LINEAR16 yields a different vout_max, which is all this line
    // checks.
    EXPECT_NE(r11.vout_max, wrong.vout_max);

    // No VOUT_MODE: nothing is touched.
    addPsu(0x5a, "greatwall-crps550n2");
    // Every transfer to 0x5a fails, including the read of VOUT_MODE.
    hw.fail(kBus, 0x5a, "io");
    psu_ratings_t untouched{};
    // vin_min starts at 42 so the check below can see whether the failed call wrote anything.
    untouched.vin_min = 42;
    EXPECT_GT(0, linear16->get_ratings(kBus, 0x5a, linear16, &untouched));
    EXPECT_EQ(42, untouched.vin_min);
}

TEST_F(DriverTest, PecDriversUsePecExceptForMisc)
{
    addPsu(0x58, "greatwall-crps550n2");
    const psu_driver_t* pec = psu_driver_find("greatwall_crps550n2_pec");
    psu_readings_t readings{};
    psu_misc_t misc{};
    hw.clearLog();
    ASSERT_EQ(0, pec->get_readings(kBus, 0x58, pec, &readings));
    EXPECT_EQ(230000, readings.vin);
    EXPECT_EQ(12000, readings.vout);
    // The first PIN read went out with PEC set.
    EXPECT_TRUE(of(REG_READ_PIN).at(0).pec);
    ASSERT_EQ(0, pec->get_misc(kBus, 0x58, pec, &misc));
    // get_misc reads FW_REVISION without PEC, even through the PEC driver.
    EXPECT_FALSE(of(REG_FW_REVISION).at(0).pec);
    EXPECT_STREQ("V1.02", misc.mfr_version.text);
    EXPECT_STREQ("AC INPUT", misc.supply_type.text);

    // A PSU that garbles its PEC: the PEC driver keeps the old readings
    // from the first failed one on and reports the failure.
    hw.fail(kBus, 0x58, "badpec");
    // kept starts as a copy of the good readings, so the check can tell whether the failed call
    // overwrote them.
    psu_readings_t kept = readings;
    EXPECT_GT(0, pec->get_readings(kBus, 0x58, pec, &kept));
    EXPECT_EQ(readings.vin, kept.vin);
}

TEST_F(DriverTest, MiscReadInputTypes)
{
    // Register 0x80 starts at 3, a value that produces no supply type text while get_misc still
    // returns 0.
    addPsu(0x58, "greatwall-crps550n2", {{"regs", {{"0x80", 3}}}});
    const psu_driver_t* driver = psu_driver_find("greatwall_crps550n2");
    psu_misc_t misc{};
    EXPECT_EQ(0, driver->get_misc(kBus, 0x58, driver, &misc));
    EXPECT_STREQ("", misc.supply_type.text);
    // Patching the register to 2 gives "DC INPUT"; the preset's own value gives "AC INPUT", as the
    // PEC test shows.
    hw.patch(kBus, 0x58, {{"regs", {{"0x80", 2}}}});
    EXPECT_EQ(0, driver->get_misc(kBus, 0x58, driver, &misc));
    EXPECT_STREQ("DC INPUT", misc.supply_type.text);
}

TEST_F(DriverTest, RedundancyFamiliesWriteAndReadTheirRegisters)
{
    addPsu(0x58, "greatwall-crps550n2");  // d0
    addPsu(0x59, "greatwall-crps550n");   // fc
    addPsu(0x5a, "greatwall-crps800n2w"); // e0
    const psu_driver_t* d0 = psu_driver_find("greatwall_crps550n2");
    const psu_driver_t* fc = psu_driver_find("greatwall_crps550n");
    const psu_driver_t* e0 = psu_driver_find("greatwall_crps800n2w");
    struct Case
    {
        const psu_driver_t* driver;
        uint16_t addr;
        uint8_t reg;
        uint32_t position;
        uint8_t value;
    };
    // Two positions per family, each with the byte it must write; the same position maps to a
    // different byte in each family, so position 1 writes 0x01 for d0, 0x55 for fc and 0x03 for
    // e0.
    const std::vector<Case> cases{
        {d0, 0x58, 0xD0, 1, 0x01}, {d0, 0x58, 0xD0, 4, 0x04},
        {fc, 0x59, 0xFC, 1, 0x55}, {fc, 0x59, 0xFC, 2, 0x0E},
        {e0, 0x5a, 0xE0, 1, 0x03}, {e0, 0x5a, 0xE0, 4, 0x06},
    };
    for (const auto& c : cases)
    {
        // The log is cleared for each case, so the write count covers only this set_redundancy
        // call.
        hw.clearLog();
        ASSERT_EQ(0,
                  c.driver->set_redundancy(kBus, c.addr, c.driver, c.position))
            << c.driver->name;
        const auto writes = of(c.reg, 'w');
        ASSERT_EQ(1u, writes.size()) << c.driver->name;
        // Byte 1 of the written data holds the value, and the get_redundancy call that follows
        // must map it back to the position.
        EXPECT_EQ(c.value, writes[0].written.at(1)) << c.driver->name;
        // position starts at 99, so a call that left it unwritten would fail the comparison.
        uint32_t position = 99;
        ASSERT_EQ(0,
                  c.driver->get_redundancy(kBus, c.addr, c.driver, &position));
        EXPECT_EQ(c.position, position) << c.driver->name;
    }

    // fc knows no position 3: refused without bus access.
    hw.clearLog();
    // Position 3 is outside fc's row, so the call returns -1, and the empty log below shows that
    // no bus access took place.
    EXPECT_EQ(-1, fc->set_redundancy(kBus, 0x59, fc, 3));
    EXPECT_TRUE(hw.transactions().empty());

    // A value outside the family's row reads as position 5.
    hw.patch(kBus, 0x58, {{"regs", {{"0xd0", 0x07}}}});
    uint32_t position = 0;
    EXPECT_EQ(0, d0->get_redundancy(kBus, 0x58, d0, &position));
    // 0x07 matches none of d0's values.
    EXPECT_EQ(5u, position);

    // e0 checks STATUS_WORD first: a fault bit gives 2 without reading 0xE0.
    hw.patch(kBus, 0x5a, {{"regs", {{"0x79", {{"word", 0x0004}}}}}});
    hw.clearLog();
    // The output starts at 77 and must keep that value, because the fault return leaves it
    // unwritten.
    position = 77;
    EXPECT_EQ(PSU_REDUNDANCY_FAULT,
              e0->get_redundancy(kBus, 0x5a, e0, &position));
    EXPECT_EQ(77u, position);
    EXPECT_TRUE(of(0xE0).empty());
}

} // namespace
