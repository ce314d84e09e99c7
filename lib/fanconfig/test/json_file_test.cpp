// loadJsonFile: the document of a valid file, whatever its size, and for a
// file that cannot be opened, read or parsed (a directory, a FIFO, an
// endless device) the logged lines and an exception instead of a document,
// without blocking or aborting.
#include "fanconfig/json_file.hpp"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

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

    // A large file is read whole: 5 MiB of blanks before the document.
    testbench::writeFile(path, std::string(5 << 20, ' ') + R"({"n": 6})");
    EXPECT_EQ(loadJsonFile(path).at("n"), 6);
}

TEST_F(LoadJsonFile, FailuresAreLoggedAndThrown)
{
    struct Bad
    {
        std::string name;
        std::optional<testbench::NotAFile> thing; // nullopt: the text
        std::string text; // empty: the file is not created
        std::string line;
        std::string reason; // the line after it, behind the path; "": none
    };
    using testbench::NotAFile;
    const std::vector<Bad> cases = {
        {"missing.json", {}, "", "Unable to open json file.", ""},
        {"broken.json", {}, "{ \"fans\": ", "Invalid json - parse failed", ""},
        {"comment.json",
         {},
         "{\"fans\": [] /* no */}",
         "Invalid json - parse failed",
         ""},
        {"empty.json", {}, " ", "Invalid json - parse failed", ""},
        {"deep.json",
         {},
         testbench::deeplyNestedJson(R"({"fans": )", "}"),
         "Invalid json - parse failed",
         ": nested deeper than 64 levels"},
        {"dir.json", NotAFile::directory, "", "Unable to open json file.",
         ": a directory, not a regular file"},
        {"fifo.json", NotAFile::fifo, "", "Unable to open json file.",
         ": a FIFO, not a regular file"},
        {"zero.json", NotAFile::zeroDevice, "", "Unable to open json file.",
         ": a character device, not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture);
        const std::string path = dir.path() + "/" + c.name;
        if (c.thing)
        {
            testbench::makeNotAFile(path, *c.thing);
        }
        else if (!c.text.empty())
        {
            testbench::writeFile(path, c.text);
        }
        // The same lines on standard error and in the log.
        std::vector<std::string> lines = {c.line};
        if (!c.reason.empty())
        {
            lines.push_back(path + c.reason);
        }
        std::string printed;
        std::string logged;
        for (const auto& line : lines)
        {
            printed += line + "\n";
            logged += "150 " + line + "\n";
        }
        testbench::StderrCapture stderrText;
        // Callers catch the standard exception class.
        EXPECT_THROW(loadJsonFile(path), std::exception);
        EXPECT_EQ(stderrText.text(), printed);
        EXPECT_EQ(testbench::readFile(capture), logged);
    }
}

} // namespace
} // namespace fanconfig
