// A run whose standard output cannot be written has not saved its world and
// must not end in success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

struct Outcome {
    std::string err;
    int status;
};

// Runs sabrel with stdout on the given descriptor and stderr captured.
Outcome runWithStdout(int outFd, const std::vector<std::string>& args) {
    std::string dir = makeTempDir();
    std::string errPath = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // These files are opened in the child, so the parent has no descriptors of its own to
        // close.
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(SABREL_BIN)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SABREL_BIN, argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the test process.
        _exit(122);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A death by signal is moved above 1000, out of the 0 to 255 range of exit codes: SIGPIPE,
    // signal 13, would give 1013.
    Outcome o{readFile(errPath),
              WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus)};
    // The file goes first because rmdir removes only an empty directory.
    unlink(errPath.c_str());
    rmdir(dir.c_str());
    return o;
}

TEST(OutputFailure, FullDeviceAndClosedPipeAreReported) {
    // Opening /dev/full succeeds, but every write to it fails with "no space left on device".
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Outcome o = runWithStdout(full, {"-i", "5"});
    close(full);
    EXPECT_EQ(o.status, 254);
    EXPECT_EQ(o.err, "Error writing standard output\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the fork, so the child inherits no read end either and its writes find a
    // broken pipe. Expecting 254 means the program must report this itself and not be killed by
    // SIGPIPE.
    close(fds[0]); // nobody will read
    o = runWithStdout(fds[1], {"-i", "5"});
    close(fds[1]);
    EXPECT_EQ(o.status, 254);
    EXPECT_EQ(o.err, "Error writing standard output\n");
}

TEST(OutputFailure, CensusToFullDeviceIsReported) {
    std::string dir = makeTempDir();
    // The input opens with the ;META header and holds no valid world, yet the failed write must
    // still decide the message and the status.
    writeFile(dir + "/meta", "$\n;META\n$\nnot a world\n");
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Outcome o = runWithStdout(full, {"-@", dir + "/meta"});
    close(full);
    EXPECT_EQ(o.status, 254);
    EXPECT_EQ(o.err, "Error writing standard output\n");
}

} // namespace
