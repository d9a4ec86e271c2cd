// Real-world Redcode: every warrior of the shared corpus assembles with a
// coreSize of 256 without a crash, a sanitizer report or a hang. Most fail
// their length limit or assertions, which is fine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "support/world_fixture.h"

namespace {

namespace fs = std::filesystem;

// Generous even for the sanitizer build; a sound assembly takes milliseconds.
constexpr unsigned kSecondsPerFile = 30;

// Assembles one file in a child; describes the failure, or returns "".
std::string assembleInChild(const std::string& path) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stderr)) _exit(120);
        alarm(kSecondsPerFile);
        resetWorld();
        warriors[0] = Warrior{};
        warriors[0].fileName = path;
        assembleWarrior(0);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // The assembler may give up with status 3 (too many messages).
    if (WIFEXITED(wstatus) && (WEXITSTATUS(wstatus) == 0 || WEXITSTATUS(wstatus) == 3)) return "";
    if (WIFSIGNALED(wstatus))
        return path + ": signal " + std::to_string(WTERMSIG(wstatus)) +
               (WTERMSIG(wstatus) == SIGALRM ? " (time bound exceeded)" : "");
    return path + ": exit status " + std::to_string(WEXITSTATUS(wstatus));
}

TEST(Corpus, EveryWarriorAssembles) {
    fs::path dir = fs::path(SABREL_SOURCE_DIR) / ".." / "shared" / "corpus" / "warriors";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    ASSERT_FALSE(files.empty());
    std::vector<std::string> failures;
    for (const std::string& f : files) {
        std::string failure = assembleInChild(f);
        if (!failure.empty()) failures.push_back(failure);
    }
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << files.size() << " failed";
}

} // namespace
