// Object path elements: one table, each single element also checked
// against what sd-bus takes as the path "/<element>".
#include "tarnel/object_path.hpp"

#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-bus.h>

namespace
{

struct ElementCase
{
    std::string element;
    bool valid;
};

TEST(ObjectPathElement, table)
{
    using namespace std::string_literals;
    const ElementCase cases[] = {
        {"a", true},
        {"Z", true},
        {"0", true},
        {"_", true},
        {"fan0", true},
        {"PSU_12_Input", true},
        {"9lives", true},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_",
         true},
        {"", false},
        {"a/b", false},
        {"/", false},
        {"a-b", false},
        {"a.b", false},
        {"a b", false},
        {" a", false},
        {"a\n", false},
        {"a\0b"s, false},
        {"caf\xc3\xa9", false},
        {"\xff", false},
        {"..", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tarnel::isObjectPathElement(c.element), c.valid)
            << "element '" << c.element << "'";
        // "/" alone and "/a/b" are paths too, so only single elements are
        // put to sd-bus.
        bool singleElement =
            !c.element.empty() &&
            c.element.find_first_of("/"s + '\0') == std::string::npos;
        if (singleElement)
        {
            std::string path = "/" + c.element;
            EXPECT_EQ(sd_bus_object_path_is_valid(path.c_str()) > 0, c.valid)
                << "path '" << path << "'";
        }
    }
}

TEST(ObjectPathElement, usableInConstantExpressions)
{
    static_assert(tarnel::isObjectPathElement("card_1"));
    static_assert(!tarnel::isObjectPathElement("card-1"));
}

} // namespace
