// loadJsonFile: the document of a valid file, and
// for a file that cannot be opened or parsed the logged line and an
// exception instead of a document.
#include "fanconfig/json_file.hpp"
#include "testbench/testbench.hpp"

#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>

namespace fanconfig
{
namespace
{

class LoadJsonFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TARNEL_LOG_CAPTURE", capture.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARNEL_LOG_CAPTURE");
    }

    testbench::TempDir dir{"fanmoded-json"};
    std::string capture = dir.path() + "/syslog";
};

TEST_F(LoadJsonFile, ReturnsTheDocument)
{
    const std::string path = dir.path() + "/ok.json";
    testbench::writeFile(path, R"({"fans": [{"name": "fan1"}], "n": 5})");
    auto doc = loadJsonFile(path);
    EXPECT_EQ(doc.at("n"), 5);
    EXPECT_EQ(doc.at("fans").at(0).at("name"), "fan1");
    EXPECT_FALSE(std::filesystem::exists(capture));
}

TEST_F(LoadJsonFile, FailuresAreLoggedAndThrown)
{
    struct Bad
    {
        std::string name;
        std::string text; // empty: the file is not created
        std::string line;
    };
    const std::vector<Bad> cases = {
        {"missing.json", "", "Unable to open json file."},
        {"broken.json", "{ \"fans\": ", "Invalid json - parse failed"},
        {"comment.json", "{\"fans\": [] /* no */}",
         "Invalid json - parse failed"},
        {"empty.json", " ", "Invalid json - parse failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture);
        const std::string path = dir.path() + "/" + c.name;
        if (!c.text.empty())
        {
            testbench::writeFile(path, c.text);
        }
        // Callers catch the standard exception class.
        EXPECT_THROW(loadJsonFile(path), std::exception);
        EXPECT_EQ(testbench::readFile(capture), "150 " + c.line + "\n");
    }
}

} // namespace
} // namespace fanconfig
