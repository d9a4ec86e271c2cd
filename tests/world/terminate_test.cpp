/*
 * Checks, in forked children, that terminate flushes output and exits with the given status, or
 * hands that status to terminateHook when one is set.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/run_program.h"
#include "world/terminate.h"

namespace {

struct Caught {
    int status;
};

[[noreturn]] void throwStatus(int status) {
    throw Caught{status};
}

TEST(Terminate, ExitsWithItsStatusAndFlushedOutput) {
    ASSERT_EQ(terminateHook, nullptr);
    ProgramResult result = runInChild([] {
        std::fputs("partial line", stdout);
        terminate(EXIT_MEMORY);
    });
    EXPECT_EQ(result.status, 254);
    EXPECT_EQ(result.out, "partial line");
}

TEST(Terminate, HookTakesOverTheExitAfterFlushing) {
    ProgramResult result = runInChild([] {
        // The hook is set in the child alone, so it stays null in the parent, as the first test
        // requires.
        terminateHook = throwStatus;
        std::fputs("before", stdout);
        // Stays 0 unless the hook's exception brings the status back, and so selects the text
        // written below.
        int status = 0;
        try {
            terminate(EXIT_STATE);
        } catch (const Caught& caught) {
            status = caught.status;
        }
        // _Exit does not flush: "before" reaches the file only if terminate
        // flushed it before handing over to the hook.
        std::fputs(status == EXIT_STATE ? " caught" : " missed", stderr);
        std::_Exit(0);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "before");
    EXPECT_EQ(result.err, " caught");
}

} // namespace
