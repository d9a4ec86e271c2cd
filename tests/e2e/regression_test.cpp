// The regression guard: every case of tests/fixtures/regression/cases.txt is
// run and the SHA-256 of its standard output, its standard error and its
// exit status are compared with expected.txt, recorded once from the verified
// build (see the folder's README). One test per group of cases, so that ctest
// can run the groups side by side.
//
// SABREL_REGRESSION_BIN names another sabrel to run instead of the built one;
// with SABREL_REGRESSION_RECORD=<file> the test appends each case's line to
// that file instead of comparing.
//
// sabrel-introduce must give sabrel's bytes whenever a run loads at most one
// warrior: the last test runs it on every such case of the table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

const std::string kFolder = std::string(SABREL_FIXTURES) + "/regression";

struct Case {
    std::string name;
    std::string input; // how standard input is made; see cases.txt
    std::vector<std::string> args;
};

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

const std::vector<Case>& allCases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> list;
        std::ifstream in(kFolder + "/cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields = splitOn(line, '\t');
            if (fields.size() != 3) throw std::runtime_error("bad case line: " + line);
            Case c{fields[0], fields[1], {}};
            for (const std::string& a : splitOn(fields[2], ' '))
                if (!a.empty()) c.args.push_back(a);
            list.push_back(c);
        }
        return list;
    }();
    return cases;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

std::string unescape(const std::string& text) {
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            s += '\n';
            ++i;
        } else {
            s += text[i];
        }
    }
    return s;
}

std::string sabrelUnderTest() {
    const char* other = std::getenv("SABREL_REGRESSION_BIN");
    return other && *other ? other : SABREL_BIN;
}

class Runner {
  public:
    explicit Runner(const std::string& binary = sabrelUnderTest()) : binary_(binary) {
        for (const Case& c : allCases())
            byName_[c.name] = &c;
    }

    const ProgramResult& result(const std::string& name) {
        auto done = results_.find(name);
        if (done != results_.end()) return done->second;
        auto found = byName_.find(name);
        if (found == byName_.end()) throw std::runtime_error("no case " + name);
        const Case& c = *found->second;
        std::string input = makeInput(c.input);
        return results_[name] = runProgram(binary_, c.args, input, kFolder);
    }

  private:
    // "-": nothing; "file:PATH"; "@CASE": that case's standard output;
    // "meta:A,B,...": "$", ";META" and those cases' outputs; "text:TEXT";
    // "edit:FROM=>TO:SOURCE": SOURCE with the first FROM made TO; "cut:N:SOURCE":
    // the first N bytes of SOURCE. \n stands for a newline.
    std::string makeInput(const std::string& recipe) {
        if (recipe == "-") return "";
        if (recipe[0] == '@') return result(recipe.substr(1)).out;
        size_t colon = recipe.find(':');
        std::string kind = recipe.substr(0, colon), rest = recipe.substr(colon + 1);
        if (kind == "file") return readFile(kFolder + "/" + rest);
        if (kind == "text") return unescape(rest);
        if (kind == "meta") {
            std::string meta = "$\n;META\n";
            for (const std::string& part : splitOn(rest, ','))
                meta += result(part).out;
            return meta;
        }
        size_t next = rest.find(':');
        std::string argument = rest.substr(0, next);
        std::string source = makeInput(rest.substr(next + 1));
        if (kind == "cut") return source.substr(0, std::stoul(argument));
        if (kind == "edit") {
            size_t arrow = argument.find("=>");
            std::string from = unescape(argument.substr(0, arrow));
            std::string to = unescape(argument.substr(arrow + 2));
            size_t at = source.find(from);
            if (at == std::string::npos) throw std::runtime_error("edit finds nothing: " + recipe);
            return source.replace(at, from.size(), to);
        }
        throw std::runtime_error("bad input: " + recipe);
    }

    std::string binary_;
    std::map<std::string, const Case*> byName_;
    std::map<std::string, ProgramResult> results_;
};

std::map<std::string, std::string> expectedLines() {
    std::map<std::string, std::string> lines;
    std::ifstream in(kFolder + "/expected.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') lines[line.substr(0, line.find(' '))] = line;
    return lines;
}

std::string caseLine(const std::string& name, const ProgramResult& r) {
    return name + " " + sha256(r.out) + " " + sha256(r.err) + " " + std::to_string(r.status);
}

void runGroup(const std::string& group) {
    Runner runner;
    const char* record = std::getenv("SABREL_REGRESSION_RECORD");
    std::map<std::string, std::string> expected = expectedLines();
    std::ofstream recorded;
    if (record && *record) recorded.open(record, std::ios::app);
    int count = 0;
    for (const Case& c : allCases()) {
        if (c.name.compare(0, group.size() + 1, group + ".") != 0) continue;
        ++count;
        std::string line = caseLine(c.name, runner.result(c.name));
        if (recorded.is_open()) {
            recorded << line << "\n";
            continue;
        }
        auto want = expected.find(c.name);
        ASSERT_NE(want, expected.end()) << "no expected line for " << c.name;
        EXPECT_EQ(line, want->second) << "standard error:\n"
                                      << runner.result(c.name).err.substr(0, 2000);
    }
    EXPECT_GT(count, 0) << "no case in group " << group;
}

TEST(Regression, TableAndExpectedHashesAgree) {
    std::map<std::string, std::string> expected = expectedLines();
    EXPECT_GE(allCases().size(), 200u);
    EXPECT_EQ(expected.size(), allCases().size());
    for (const Case& c : allCases())
        EXPECT_EQ(expected.count(c.name), 1u) << c.name;
}

TEST(Regression, FreshSeeds) {
    runGroup("fresh");
}
TEST(Regression, RunsOnWorldsWithFreePrivilege) {
    runGroup("world");
}
TEST(Regression, SeveralWarriorsAtOnce) {
    runGroup("mixed");
}
TEST(Regression, ChainsOfFiveRunsAndTheirCensus) {
    runGroup("chain");
}
TEST(Regression, BusyWorld) {
    runGroup("busy");
}
TEST(Regression, RefusedInput) {
    runGroup("error");
}

// The cases an input recipe takes the output of (see Runner::makeInput).
std::vector<std::string> casesUsedBy(const std::string& recipe) {
    if (recipe == "-") return {};
    if (recipe[0] == '@') return {recipe.substr(1)};
    size_t colon = recipe.find(':');
    std::string kind = recipe.substr(0, colon), rest = recipe.substr(colon + 1);
    if (kind == "meta") return splitOn(rest, ',');
    if (kind == "cut" || kind == "edit") return casesUsedBy(rest.substr(rest.find(':') + 1));
    return {};
}

// Warriors a case names on its command line: source files, and "-" or "N-"
// (standard input) where they do not follow -@.
int warriorsNamed(const Case& c) {
    int n = 0;
    for (size_t i = 0; i < c.args.size(); ++i) {
        const std::string& a = c.args[i];
        const bool fromInput = a.back() == '-' && (i == 0 || c.args[i - 1] != "-@");
        if (fromInput && a.size() > 1) return 2; // several from standard input
        if (fromInput || (a.size() > 4 && a.compare(a.size() - 4, 4, ".red") == 0)) ++n;
    }
    return n;
}

// At most one warrior in the case and in every run its input comes from.
bool oneWarriorAtMost(const Case& c, const std::map<std::string, const Case*>& byName) {
    if (warriorsNamed(c) > 1) return false;
    for (const std::string& used : casesUsedBy(c.input))
        if (!oneWarriorAtMost(*byName.at(used), byName)) return false;
    return true;
}

TEST(Regression, IntroduceWithOneWarriorIsSabrel) {
    if (std::getenv("SABREL_REGRESSION_RECORD")) GTEST_SKIP() << "recording sabrel's lines";
    std::map<std::string, const Case*> byName;
    for (const Case& c : allCases())
        byName[c.name] = &c;
    Runner runner(SABREL_INTRODUCE_BIN);
    std::map<std::string, std::string> expected = expectedLines();
    int count = 0, loading = 0;
    for (const Case& c : allCases()) {
        if (!oneWarriorAtMost(c, byName)) continue;
        ++count;
        loading += warriorsNamed(c);
        EXPECT_EQ(caseLine(c.name, runner.result(c.name)), expected.at(c.name))
            << "standard error:\n"
            << runner.result(c.name).err.substr(0, 2000);
    }
    // The filter must leave most of the table, not next to nothing.
    EXPECT_GT(count, 120) << loading;
    EXPECT_GT(loading, 60) << count;
}

} // namespace
