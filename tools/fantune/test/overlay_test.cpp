// The overlay documents: edits, read-back and rebuild, as tables.
#include "overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fantune
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// json::parse throws on malformed text, so a typo in a table row fails the test at once instead of
// comparing against garbage.
json parse(const char* text)
{
    return json::parse(text);
}

// One edit: the zone id, the pid name, the full key (not a letter), the value, and the documents
// before and after.
struct EditCase
{
    const char* what;
    const char* before;
    int64_t zone;
    const char* name;
    const char* key;
    double value;
    const char* after;
};

TEST(SetOverlayParam, EditsOnePidAndCarriesTheRestOver)
{
    // setOverlayParam resets the edited zone's mask to 0 and leaves other zones as they are. The
    // key "enable" sets the flag from the value, 0 to false, without touching modify. Any other
    // key goes under modify and turns enable on; a non-object modify, such as 3, is replaced. A
    // new pid or zone is appended last, and anything that is not an object zones list is replaced.
    const EditCase cases[] = {
        {"no overlay", "null", 1, "fan1", "proportionalCoeff", 0.5,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"proportionalCoeff":0.5},"name":"fan1"}]}]})"},
        {"enable alone has no modify", "null", 1, "fan1", "enable", 0,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":false,
             "name":"fan1"}]}]})"},
        {"other zones, pids and keys kept; mask reset",
         R"({"zones":[{"id":1,"mask":7,"extra":1,"pids":[
             {"enable":false,"modify":{"setpoint":40.0,"integralCoeff":2.0},
              "name":"fan1"},{"enable":true,"name":"fan2"}]},
             {"id":2,"mask":3,"pids":[{"enable":true,"name":"fan1"}]}]})",
         1, "fan1", "integralCoeff", 0.25,
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":true,"modify":{"setpoint":40.0,"integralCoeff":0.25},
              "name":"fan1"},{"enable":true,"name":"fan2"}]},
             {"id":2,"mask":3,"pids":[{"enable":true,"name":"fan1"}]}]})"},
        {"enable 0 keeps modify",
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"setpoint":40.0},"name":"fan1"}]}]})",
         1, "fan1", "enable", 0,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":false,
             "modify":{"setpoint":40.0},"name":"fan1"}]}]})"},
        {"new pid after the others; zone without pids",
         R"({"zones":[{"id":1,"mask":5},{"id":3,"mask":1}]})", 3, "b", "s", 1,
         R"({"zones":[{"id":1,"mask":5},{"id":3,"mask":0,"pids":[
             {"enable":true,"modify":{"s":1.0},"name":"b"}]}]})"},
        {"new zone after the others", R"({"zones":[{"id":1,"mask":5}]})", 2,
         "b", "enable", 1,
         R"({"zones":[{"id":1,"mask":5},{"id":2,"mask":0,"pids":[
             {"enable":true,"name":"b"}]}]})"},
        {"zones and pids without id or name are carried over",
         R"({"zones":[{"mask":5},7,{"id":1,"mask":0,"pids":[{"enable":true},
             "x",{"name":"fan1","enable":true,"modify":3}]}]})",
         1, "fan1", "setpoint", 2,
         R"({"zones":[{"mask":5},7,{"id":1,"mask":0,"pids":[{"enable":true},
             "x",{"name":"fan1","enable":true,
             "modify":{"setpoint":2.0}}]}]})"},
        {"zones of another kind are replaced", R"({"zones":{"id":1}})", 1, "a",
         "enable", 1,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "name":"a"}]}]})"},
        {"negative zone ids", R"([1,2])", -4, "a", "enable", 1,
         R"({"zones":[{"id":-4,"mask":0,"pids":[{"enable":true,
             "name":"a"}]}]})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The document goes in parsed and the result is compared as JSON; object equality does not
        // depend on key order.
        EXPECT_EQ(
            setOverlayParam(parse(c.before), c.zone, c.name, c.key, c.value),
            parse(c.after));
    }
}

struct CleanCase
{
    const char* what;
    const char* before;
    int64_t zone;
    const char* name;
    const char* after;
};

TEST(CleanOverlayPid, RemovesOnePidOfTheZone)
{
    // cleanOverlayPid drops the named pid from the matching zone and sets that zone's mask to 0.
    // If no pid is left, the "pids" key goes entirely. A zone that is absent gains nothing, and a
    // document without a zones list becomes null.
    const CleanCase cases[] = {
        {"last pid: id and mask left",
         R"({"zones":[{"id":1,"mask":4,"pids":[{"enable":true,
             "name":"fan1"}]}]})",
         1, "fan1", R"({"zones":[{"id":1,"mask":0}]})"},
        {"others kept in order",
         R"({"zones":[{"id":2,"mask":4},{"id":1,"mask":4,"pids":[
             {"name":"a","enable":true},{"name":"fan1","enable":true},
             {"name":"b","enable":false}]}]})",
         1, "fan1",
         R"({"zones":[{"id":2,"mask":4},{"id":1,"mask":0,"pids":[
             {"name":"a","enable":true},{"name":"b","enable":false}]}]})"},
        {"no such zone: nothing added", R"({"zones":[{"id":2,"mask":4}]})", 1,
         "fan1", R"({"zones":[{"id":2,"mask":4}]})"},
        {"no zones", R"({"other":1})", 1, "fan1", "null"},
        {"null", "null", 1, "fan1", "null"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cleanOverlayPid(parse(c.before), c.zone, c.name),
                  parse(c.after));
    }
}

TEST(ParseOverlay, ReadsTheFirstZoneBack)
{
    ZonePids pids;
    ZoneMasks masks;
    // Only the first zone is read: zone 3 fills both maps, and zone 1 with mask 2 is ignored.
    parseOverlay(parse(R"({"zones":[{"id":3,"mask":9,"pids":[
                     {"name":"a","enable":true,"modify":{"setpoint":4.5}},
                     {"name":"b","enable":false,"modify":{"setpoint":1}}]},
                     {"id":1,"mask":2}]})"),
                 pids, masks);
    // masks maps the zone id to its mask, so exactly one pair, 3 to 9, is expected.
    EXPECT_THAT(masks, ElementsAre(std::pair<const int64_t, int32_t>(3, 9)));
    ASSERT_EQ(pids.size(), 1u);
    const auto& zone = pids.at(3);
    ASSERT_EQ(zone.size(), 2u);
    EXPECT_TRUE(zone.at("a").enable);
    EXPECT_EQ(zone.at("a").modify.at("setpoint"), 4.5);
    // A switched-off pid comes back without its settings.
    EXPECT_FALSE(zone.at("b").enable);
    EXPECT_THAT(zone.at("b").modify, IsEmpty());

    // The widest numbers each holds, and a fraction cut off.
    ZonePids edges;
    // The id must fit int64_t and the mask int32_t; the extremes of each are accepted.
    ZoneMasks edgeMasks;
    parseOverlay(
        parse(R"({"zones":[{"id":-9223372036854775808,"mask":2147483647}]})"),
        edges, edgeMasks);
    EXPECT_THAT(edgeMasks, ElementsAre(std::pair<const int64_t, int32_t>(
                               INT64_MIN, INT32_MAX)));
    // Fractions are cut toward zero: 2.7 gives id 2, and -2147483648.5 gives -2147483648, which is
    // still INT32_MIN and so in range.
    parseOverlay(parse(R"({"zones":[{"id":2.7,"mask":-2147483648.5}]})"), edges,
                 edgeMasks);
    // .at(2) looks up just this call's zone, whatever else the earlier call left in edgeMasks.
    EXPECT_EQ(edgeMasks.at(2), INT32_MIN);

    ZonePids none;
    ZoneMasks noMasks;
    // null and an empty zones list add nothing and do not throw.
    parseOverlay(parse("null"), none, noMasks);
    parseOverlay(parse(R"({"zones":[]})"), none, noMasks);
    EXPECT_THAT(none, IsEmpty());
    EXPECT_THAT(noMasks, IsEmpty());
}

TEST(ParseOverlay, ThrowsForWhatItCannotReadBack)
{
    // Each of these throws json::exception: a missing id, mask, name or enable; values of the
    // wrong kind; numbers out of range; zones that are not a list; no zones at all; a root that is
    // an array. Note that 4294967296 and 2147483648 are one past the unsigned and the signed
    // 32-bit limits.
    const char* overlays[] = {
        R"({"zones":[{"id":1}]})",                                // no mask
        R"({"zones":[{"mask":1}]})",                              // no id
        R"({"zones":[{"id":1,"mask":0,"pids":[{"name":"a"}]}]})", // no enable
        R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true}]}]})",
        R"({"zones":[{"id":1,"mask":0,"pids":[{"name":"a","enable":1}]}]})",
        R"({"zones":[{"id":1,"mask":0,"pids":[{"name":"a","enable":true,
            "modify":{"p":"x"}}]}]})",
        R"({"zones":[{"id":1,"mask":0,"pids":{"name":"a"}}]})",
        R"({"zones":[{"id":"1","mask":0}]})",
        // Numbers the id (64 bits) or the mask (32 bits) cannot hold.
        R"({"zones":[{"id":1e300,"mask":0}]})",
        R"({"zones":[{"id":-1e300,"mask":0}]})",
        R"({"zones":[{"id":9223372036854775808,"mask":0}]})",
        R"({"zones":[{"id":1,"mask":1e300}]})",
        R"({"zones":[{"id":1,"mask":2147483648}]})",
        R"({"zones":[{"id":1,"mask":-2147483649}]})",
        R"({"zones":[{"id":1,"mask":4294967296}]})",
        R"({"zones":3})",
        R"({"other":[]})",
        R"([1])",
    };
    for (const char* text : overlays)
    {
        SCOPED_TRACE(text);
        ZonePids pids;
        ZoneMasks masks;
        // Fresh maps per text, so one text's partial fill cannot affect the next.
        EXPECT_THROW(parseOverlay(parse(text), pids, masks), json::exception);
    }
}

TEST(RecordModification, SwitchesPidsAndBuildsTheOverlay)
{
    ZonePids pids;
    ZoneMasks masks;
    parseOverlay(parse(R"({"zones":[{"id":1,"mask":6,"pids":[
                     {"name":"b","enable":true,"modify":{"setpoint":4.5}}]}]})"),
                 pids, masks);
    // b was read back enabled, so it kept its modify; switching it off here keeps that modify in
    // the maps.
    recordModification(pids, masks, 1, "b", "enable", 0.0);
    recordModification(pids, masks, 1, "a", "enable", 0.0);
    recordModification(pids, masks, 2, "c", "enable", 1.0);
    // Zone 1 keeps its mask 6 while zone 2, new, gets 0. The new pid a comes out before b, since
    // pids are ordered by name rather than by when they were recorded.
    EXPECT_EQ(buildOverlayFromMaps(pids, masks),
              parse(R"({"zones":[{"id":1,"mask":6,"pids":[
                  {"name":"a","enable":false},
                  {"name":"b","enable":false,"modify":{"setpoint":4.5}}]},
                  {"id":2,"mask":0,"pids":[{"name":"c","enable":true}]}]})"));
    // Empty maps build null, not an empty zones list.
    EXPECT_EQ(buildOverlayFromMaps({}, {}), json());
}

TEST(ConfigZonePids, NamesTheSwitchablePidsOfTheFirstZoneWithTheId)
{
    // Two zones share id 1; only the first counts, so "z" from the second never appears.
    const json config = parse(R"({"zones":[
        {"id":1,"pids":[{"name":"c","type":"stepwise"},
                        {"name":"f","type":"fan"},
                        {"name":"a","type":"incrementPid"}]},
        {"id":1,"pids":[{"name":"z","type":"stepwise"}]},
        {"id":2,"pids":[]}]})");
    // Only stepwise and incrementPid pids are named, in configuration order; "f" is a fan and is
    // left out.
    EXPECT_THAT(configZonePids(config, 1), ElementsAre("c", "a"));
    EXPECT_THAT(configZonePids(config, 2), IsEmpty());
    EXPECT_THAT(configZonePids(config, 9), IsEmpty());
    // A configuration without zones, or a pid without a type, throws rather than yielding an empty
    // list.
    EXPECT_THROW(configZonePids(parse("{}"), 1), json::exception);
    EXPECT_THROW(configZonePids(
                     parse(R"({"zones":[{"id":1,"pids":[{"name":"a"}]}]})"), 1),
                 json::exception);
}

TEST(ParamKeyFromLetter, MapsTheWholeText)
{
    // The single letters P, I, D, E and S in either case map to full keys. Any other text,
    // including "pp", a trailing space and the empty string, comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"P", "proportionalCoeff"},
        {"p", "proportionalCoeff"},
        {"I", "integralCoeff"},
        {"i", "integralCoeff"},
        {"D", "differentialCoeff"},
        {"d", "differentialCoeff"},
        {"E", "enable"},
        {"e", "enable"},
        {"S", "setpoint"},
        {"s", "setpoint"},
        {"pp", "pp"},
        {"P ", "P "},
        {"", ""},
        {"outLim_max", "outLim_max"},
    };
    for (const auto& [text, key] : cases)
    {
        EXPECT_EQ(paramKeyFromLetter(text), key) << text;
    }
}

TEST(FileForm, IndentFourSortedKeysNoFinalNewline)
{
    // Two edits build a pid with two modify keys, so the test shows the sorted key order and
    // floats written with a fraction (1.0).
    json doc = setOverlayParam(json(), 1, "fan1", "proportionalCoeff", 1.0);
    doc = setOverlayParam(doc, 1, "fan1", "setpoint", 0.5);
    EXPECT_EQ(fileForm(doc), R"({
    "zones": [
        {
            "id": 1,
            "mask": 0,
            "pids": [
                {
                    "enable": true,
                    "modify": {
                        "proportionalCoeff": 1.0,
                        "setpoint": 0.5
                    },
                    "name": "fan1"
                }
            ]
        }
    ]
})");
    // A null document is written as the bare word null, again with no newline.
    EXPECT_EQ(fileForm(json()), "null");
    // A name that is not UTF-8 does not stop the write.
    EXPECT_NO_THROW(fileForm(json{{"name", "\xff"}}));
}

} // namespace
} // namespace fantune
