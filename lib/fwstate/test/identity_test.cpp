// Firmware identity: names, purposes, activations and the list splitter.
#include "fwstate/fw_manager.hpp"
#include "testbench/journal_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <testbench/testbench.hpp>

namespace
{

using namespace phosphor::software::updater;
using ::testing::ElementsAre;

class IdentityTest : public testbench::BusTest
{};

TEST_F(IdentityTest, ConstructorsAgreeOnNameAndPurpose)
{
    struct Case
    {
        std::string name;
        VersionPurpose purpose;
    };
    // Each name paired with the VersionPurpose value it should map to.
    const Case table[] = {
        {"Unknown", VersionPurpose::Unknown}, {"Other", VersionPurpose::Other},
        {"System", VersionPurpose::System},   {"BMC", VersionPurpose::BMC},
        {"Host", VersionPurpose::Host},       {"PSU", VersionPurpose::PSU},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.name);
        // Three constructors are checked: std::string, const char*, and VersionPurpose. Each must
        // agree with the mapping in both directions.
        FwManager byName(c.name);
        EXPECT_EQ(byName.getName(), c.name);
        EXPECT_EQ(byName.getPurpose(), c.purpose);

        FwManager byPointer(c.name.c_str());
        EXPECT_EQ(byPointer.getPurpose(), c.purpose);

        FwManager byPurpose(c.purpose);
        EXPECT_EQ(byPurpose.getName(), c.name);
        EXPECT_EQ(byPurpose.getPurpose(), c.purpose);
    }
    // Host and Unknown are pinned to the integers 4 and 0.
    EXPECT_EQ(static_cast<int>(VersionPurpose::Host), 4);
    EXPECT_EQ(static_cast<int>(VersionPurpose::Unknown), 0);
}

TEST_F(IdentityTest, DefaultObjectIsUnknown)
{
    // A default-constructed FwManager takes the Unknown name and purpose.
    FwManager fw;
    EXPECT_EQ(fw.getName(), "Unknown");
    EXPECT_EQ(fw.getPurpose(), VersionPurpose::Unknown);
}

TEST_F(IdentityTest, NameThatIsNoPurposeKeepsNameAndGetsPurposeZero)
{
    // An unknown name is kept as given while the purpose falls back to Unknown, whose value is 0.
    FwManager fw("CPLD");
    EXPECT_EQ(fw.getName(), "CPLD");
    EXPECT_EQ(fw.getPurpose(), VersionPurpose::Unknown);

    // Names match exactly.
    EXPECT_EQ(getVersionPurposeFromName("host"), VersionPurpose::Unknown);
    EXPECT_EQ(getVersionPurposeFromName(""), VersionPurpose::Unknown);
}

TEST(Identity, PurposeOutOfRangeGivesEmptyName)
{
    // Values outside the enumerations map to an empty name instead of throwing.
    EXPECT_EQ(getNameFromVersionPurpose(static_cast<VersionPurpose>(99)), "");
    EXPECT_EQ(getNameFromActivations(static_cast<Activations>(-1)), "");
}

TEST(Identity, ConversionFailuresAreJournalled)
{
    // Only this process's journal entries are captured.
    testbench::JournalCapture journal{testbench::Scope::thisProcess};
    EXPECT_EQ(getNameFromVersionPurpose(static_cast<VersionPurpose>(99)), "");
    EXPECT_EQ(getNameFromActivations(static_cast<Activations>(42)), "");
    EXPECT_EQ(getActivationsFromName("Bogus"), Activations::NotReady);
    EXPECT_EQ(getVersionPurposeFromName("host"), VersionPurpose::Unknown);
    // The successful PSU lookup logs nothing, so four of the five calls produce errors, in call
    // order.
    EXPECT_EQ(getNameFromVersionPurpose(VersionPurpose::PSU), "PSU");

    auto errors = journal.errors();
    ASSERT_EQ(errors.size(), 4u);
    // The message embeds the same text that is stored in the entry's PURPOSE field. ACTIVATION
    // below works the same way for activations.
    EXPECT_EQ(errors[0]["MESSAGE"], "Failed get name from version purpose " +
                                        errors[0]["PURPOSE"] + "!");
    EXPECT_EQ(errors[1]["MESSAGE"], "Failed get name from activation " +
                                        errors[1]["ACTIVATION"] + "!");
    EXPECT_EQ(errors[2]["MESSAGE"], "Failed get activation from name Bogus!");
    EXPECT_EQ(errors[2]["NAME"], "Bogus");
    EXPECT_EQ(errors[3]["MESSAGE"],
              "Failed get version purpose from name host!");
    EXPECT_EQ(errors[3]["NAME"], "host");
}

TEST(Identity, ActivationsRoundTrip)
{
    const char* names[] = {"NotReady", "Invalid", "Ready",  "Activating",
                           "Active",   "Failed",  "Staged", "Staging"};
    // Indices 0 to 7 must match the order of names, so each name maps to the integer equal to its
    // index and back again.
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(names[i]);
        const auto value = getActivationsFromName(names[i]);
        EXPECT_EQ(static_cast<int>(value), i);
        EXPECT_EQ(getNameFromActivations(value), names[i]);
    }
    // An unknown activation name falls back to NotReady, the value 0, rather than failing.
    EXPECT_EQ(getActivationsFromName("Bogus"), Activations::NotReady);
}

TEST(Identity, FullEnumerationStrings)
{
    EXPECT_EQ(convertVersionPurposeToString(VersionPurpose::Host),
              "xyz.openbmc_project.Software.Version.VersionPurpose.Host");
    EXPECT_EQ(convertActivationsToString(Activations::Staged),
              "xyz.openbmc_project.Software.Activation.Activations.Staged");
    EXPECT_EQ(convertVersionPurposeFromString(
                  "xyz.openbmc_project.Software.Version.VersionPurpose.PSU"),
              VersionPurpose::PSU);
    // Conversion from a string needs the fully qualified name and throws std::invalid_argument for
    // a bare "Host".
    EXPECT_THROW(convertVersionPurposeFromString("Host"),
                 std::invalid_argument);
}

TEST(Identity, NameFromEnumString)
{
    // The result is the text after the last dot. With no dot, or nothing after the last one, the
    // result is an empty string.
    EXPECT_EQ(getNameFromEnumString("a.b.Host"), "Host");
    EXPECT_EQ(getNameFromEnumString("Host"), "");
    EXPECT_EQ(getNameFromEnumString("a.b."), "");
    EXPECT_EQ(getNameFromEnumString(""), "");
}

TEST(Identity, ProcessDotString)
{
    // The string is split on commas with no trimming, and empty fields are kept, so n commas
    // always give n+1 elements. A comma alone gives two empty strings.
    EXPECT_THAT(processDotString(""), ElementsAre(""));
    EXPECT_THAT(processDotString("a"), ElementsAre("a"));
    EXPECT_THAT(processDotString("a,,b"), ElementsAre("a", "", "b"));
    EXPECT_THAT(processDotString("a,b,"), ElementsAre("a", "b", ""));
    EXPECT_THAT(processDotString(" a, b"), ElementsAre(" a", " b"));
    EXPECT_THAT(processDotString(","), ElementsAre("", ""));
}

} // namespace
