/*
 * Checks the status, file list and error text that parseStatsOptions gives for an argument list.
 * Both tests go through parse, which hands over the arguments without a program name in front, so
 * argv[0] is already the first of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/stats_options.h"

namespace {

StatsParse parse(std::vector<std::string> args, std::vector<std::string>& files,
                 std::string& error) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return parseStatsOptions(static_cast<int>(argv.size()), argv.data(), files, error);
}

TEST(StatsOptions, FilesInOrderStandardInputWhenNone) {
    // The first "--" ends the options and is dropped; a second one is a file name, so "a -- --"
    // gives "a" and "--".
    const struct {
        std::vector<std::string> args, files;
    } cases[] = {
        {{}, {"-"}},
        {{"a.state"}, {"a.state"}},
        {{"a.state", "-", "b.state", "a.state"}, {"a.state", "-", "b.state", "a.state"}},
        {{"--", "-h", "--x"}, {"-h", "--x"}}, // files whose names look like options
        {{"a", "--", "--"}, {"a", "--"}},
    };
    for (const auto& c : cases) {
        // The old entry must be replaced, not added to.
        std::vector<std::string> files = {"left over"};
        std::string error;
        EXPECT_EQ(parse(c.args, files, error), STATS_OK) << error;
        EXPECT_EQ(files, c.files);
    }
}

TEST(StatsOptions, HelpAndRefusals) {
    std::vector<std::string> files;
    std::string error;
    // Help is recognized behind a file name too.
    EXPECT_EQ(parse({"a.state", "--help"}, files, error), STATS_HELP);
    EXPECT_EQ(parse({"-h"}, files, error), STATS_HELP);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-x"}, "unknown option \"-x\""},
        {{"a.state", "--all"}, "unknown option \"--all\""},
        {{""}, "an empty file name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.args, files, error), STATS_ERROR);
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
