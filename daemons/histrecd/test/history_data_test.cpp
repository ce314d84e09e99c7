// The statistics and rings of a node, fed directly with sample values (one
// call is one second's successful read). Nodes are never freed, so every
// test adds nodes of its own names.
#include "history_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A read callback that always fails; these tests feed values through history_node_sample directly,
// so it serves only for registration.
int neverRead(const char* /*name*/, double* /*value*/)
{
    return -1;
}

// history_node_add takes the bare name but history_node_find needs the whole object path, so the
// root is prefixed; a failed add shows up later as a null node.
history_node_t* addNode(const std::string& name)
{
    EXPECT_EQ(history_node_add(name.c_str(), neverRead), 0);
    return history_node_find((HISTORY_OBJECT_ROOT + name).c_str());
}

// Copies the ring through history_ring_value for k from 0 to its length; the tests below show
// index 0 is the newest step.
std::vector<double> record(const history_ring_t& ring)
{
    std::vector<double> out;
    for (uint32_t k = 0; k < history_ring_length(&ring); ++k)
    {
        out.push_back(history_ring_value(&ring, k));
    }
    return out;
}

// `steps` steps of ring 1 (900 samples each), step n (from 1) made of the
// value n.
void addDaySteps(history_node_t* node, int first, int last)
{
    // The time text is fixed, since only a ring's "latest" uses it and these tests do not check
    // it.
    for (int step = first; step <= last; ++step)
    {
        for (int s = 0; s < 900; ++s)
        {
            history_node_sample(node, step, "2026-12-14 10:00:00");
        }
    }
}

TEST(HistoryData, aNewNodeHasEmptyRingsOfTheFourShapes)
{
    history_node_t* node = addNode("fresh");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->current, 0);
    struct
    {
        uint32_t interval;
        uint32_t slots;
    } const shapes[] = {{900, 96}, {7200, 84}, {28800, 90}, {328500, 96}};
    for (int i = 0; i < HISTORY_RING_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(node->rings[i].interval, shapes[i].interval);
        EXPECT_EQ(node->rings[i].slots, shapes[i].slots);
        // first_pass 1 and the epoch "latest" mark a ring that has not yet completed a step.
        EXPECT_EQ(node->rings[i].first_pass, 1u);
        EXPECT_STREQ(node->rings[i].latest, "1970-01-01 00:00:00");
        EXPECT_THAT(record(node->rings[i]), IsEmpty());
    }
}

TEST(HistoryData, aStepIsTheMeanOfItsSamplesStampedWhenItCompletes)
{
    history_node_t* node = addNode("mean");
    // Samples 1 to 899: one short of a step, so nothing is recorded yet.
    for (int s = 1; s < 900; ++s)
    {
        history_node_sample(node, s, "2026-12-14 10:14:59");
    }
    EXPECT_THAT(record(node->rings[0]), IsEmpty());
    EXPECT_STREQ(node->rings[0].latest, "1970-01-01 00:00:00");
    history_node_sample(node, 900, "2026-12-14 10:15:00");
    // The 900th sample completes the step: the mean of 1 to 900 is (900 x 901 / 2) / 900 = 450.5.
    EXPECT_THAT(record(node->rings[0]), ElementsAre(450.5));
    EXPECT_STREQ(node->rings[0].latest, "2026-12-14 10:15:00");
    // current holds the last sample, not the step's mean.
    EXPECT_EQ(node->current, 900);
    EXPECT_THAT(record(node->rings[1]), IsEmpty());
}

TEST(HistoryData, aFullRingKeepsItsSlotsNewestFirst)
{
    history_node_t* node = addNode("wrap");
    // 96 steps fill ring 0 exactly, so next_index wraps to 0 and first_pass drops to 0.
    addDaySteps(node, 1, 96);
    std::vector<double> full = record(node->rings[0]);
    ASSERT_EQ(full.size(), 96u);
    EXPECT_EQ(full.front(), 96);
    EXPECT_EQ(full.back(), 1);
    EXPECT_EQ(node->rings[0].first_pass, 0u);
    EXPECT_EQ(node->rings[0].next_index, 0u);

    // Step 97 overwrites the oldest slot: step 1 falls out and step 2 becomes the oldest.
    addDaySteps(node, 97, 97);
    std::vector<double> after = record(node->rings[0]);
    ASSERT_EQ(after.size(), 96u);
    EXPECT_EQ(after.front(), 97);
    EXPECT_EQ(after[1], 96);
    EXPECT_EQ(after.back(), 2);

    // The other rings at 97 x 900 samples: 12 steps of 7200 in ring 2,
    // 3 of 28800 in ring 3, none yet in ring 4.
    EXPECT_EQ(record(node->rings[1]).size(), 12u);
    // 97 x 900 = 87300 samples: 87300 / 7200 = 12.1 gives 12 steps, / 28800 = 3.03 gives 3, and
    // 328500 is more than 87300.
    EXPECT_EQ(record(node->rings[2]).size(), 3u);
    EXPECT_THAT(record(node->rings[3]), IsEmpty());
    // Its newest step: samples 57601 to 86400, the day steps 65 to 96.
    EXPECT_EQ(record(node->rings[2]).front(), 80.5);
}

TEST(HistoryData, powerStatisticsCoverEverySampleOfThePowerNodeOnly)
{
    // The power statistics belong to the node named "pin"; an existing one is reused, since
    // addNode expects its add to return 0.
    history_node_t* power = history_node_find(HISTORY_OBJECT_ROOT "pin");
    if (power == nullptr)
    {
        power = addNode("pin");
    }
    history_node_t* temperature = addNode("power_fields");
    for (int s = 0; s < 3600; ++s)
    {
        history_node_sample(power, 100, "2026-12-14 11:00:00");
        history_node_sample(temperature, 100, "2026-12-14 11:00:00");
    }
    // 3600 samples of 100 give an average of 100 and an energy of 100 x 3600 / 3600000 = 0.1.
    EXPECT_DOUBLE_EQ(power->power_average, 100);
    EXPECT_DOUBLE_EQ(power->power_energy, 0.1);
    EXPECT_EQ(power->maximum, 100);
    history_node_sample(power, 250, "2026-12-14 11:00:01");
    history_node_sample(power, 50, "2026-12-14 11:00:02");
    // The maximum only rises: the 50 after 250 leaves it at 250.
    EXPECT_EQ(power->maximum, 250);
    // The average covers all 3602 samples: (360000 + 250 + 50) / 3602.
    EXPECT_DOUBLE_EQ(power->power_average, (3600 * 100 + 300) / 3602.0);

    // A node other than "pin" still tracks current but leaves its maximum and power fields at 0.
    EXPECT_EQ(temperature->current, 100);
    EXPECT_EQ(temperature->maximum, 0);
    EXPECT_EQ(temperature->power_average, 0);
    EXPECT_EQ(temperature->power_energy, 0);
}

TEST(HistoryData, aNodeIsFoundByItsWholeObjectPath)
{
    // "CPU_TEMP" is a prefix of "CPU_TEMP_1", so each lookup must compare the whole path.
    history_node_t* cpu = addNode("CPU_TEMP");
    history_node_t* cpu1 = addNode("CPU_TEMP_1");
    EXPECT_EQ(history_node_find("/xyz/openbmc/record/CPU_TEMP"), cpu);
    EXPECT_EQ(history_node_find("/xyz/openbmc/record/CPU_TEMP_1"), cpu1);
    // Cut short, lengthened, the parent with and without a slash, another root, the bare name and
    // the empty text each find nothing.
    for (const char* path :
         {"/xyz/openbmc/record/CPU_TEM", "/xyz/openbmc/record/CPU_TEMP_",
          "/xyz/openbmc/record/", "/xyz/openbmc/record", "/xyz/other/CPU_TEMP",
          "CPU_TEMP", ""})
    {
        EXPECT_EQ(history_node_find(path), nullptr) << path;
    }
    EXPECT_EQ(history_node_find(nullptr), nullptr);
}

TEST(HistoryData, theLocalTimeHasTheRecordFormat)
{
    // The regex gives the form "YYYY-MM-DD hh:mm:ss".
    char text[HISTORY_TIME_SIZE];
    history_local_time(text);
    EXPECT_THAT(text,
                ::testing::MatchesRegex(
                    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

} // namespace
