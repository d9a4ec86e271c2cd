/*
 * Runs a program or a function in a forked child and collects its output and exit status. Each run
 * gets its own temporary directory: the child's standard streams are redirected to files there,
 * and the parent waits, reads the files back and removes the directory. Files, unlike pipes,
 * cannot fill up and block the child while the parent waits. Directories handed out by makeTempDir
 * are also removed when the owning process exits.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Directories handed out to tests are removed when the test process ends;
// forked children (which may end through exit) leave them alone.
std::vector<std::string> tempDirs;
pid_t tempDirOwner = 0;

void removeTempDirs() {
    if (getpid() != tempDirOwner) return;
    for (const std::string& dir : tempDirs) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) continue;
    }
}

} // namespace

std::string makeTempDir() {
    char templ[] = "/tmp/sabrel-test-XXXXXX";
    char* dir = mkdtemp(templ);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    // Zero means no owner yet. The first process to ask for a directory becomes the owner and
    // registers the cleanup once; a forked child that asks later is not the owner, so its
    // directory is not recorded.
    if (tempDirOwner == 0) {
        tempDirOwner = getpid();
        std::atexit(removeTempDirs);
    }
    if (getpid() == tempDirOwner) tempDirs.push_back(dir);
    return dir;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

namespace {

int statusOf(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

void redirect(const std::string& path, int fd, int flags) {
    int f = open(path.c_str(), flags, 0644);
    if (f < 0) _exit(120);
    dup2(f, fd);
    close(f);
}

ProgramResult collect(pid_t pid, const std::string& dir) {
    int wstatus = 0;
    // The output files are complete only once the child has ended, so the wait comes before
    // reading them.
    waitpid(pid, &wstatus, 0);
    ProgramResult r;
    r.out = readFile(dir + "/stdout");
    r.err = readFile(dir + "/stderr");
    r.status = statusOf(wstatus);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) r.status = -1;
    return r;
}

} // namespace

ProgramResult runSabrel(const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd) {
    return runProgram(SABREL_BIN, args, input, cwd);
}

ProgramResult runGenesis(const std::vector<std::string>& args) {
    return runProgram(SABREL_GENESIS_BIN, args);
}

ProgramResult runIntroduce(const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd) {
    return runProgram(SABREL_INTRODUCE_BIN, args, input, cwd);
}

ProgramResult runStats(const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd) {
    return runProgram(SABREL_STATS_BIN, args, input, cwd);
}

ProgramResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input, const std::string& cwd) {
    std::string dir = makeTempDir();
    writeFile(dir + "/stdin", input);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(dir + "/stdin", 0, O_RDONLY);
        redirect(dir + "/stdout", 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(dir + "/stderr", 2, O_WRONLY | O_CREAT | O_TRUNC);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(121);
        // The list holds pointers into binary and args, which stay alive until execv replaces the
        // process, and it must end with a null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // execv returns only on failure. _exit skips the exit handlers inherited from the parent,
        // and the codes 120, 121 and 122 tell a failed redirect, directory change and program
        // start apart.
        _exit(122);
    }
    return collect(pid, dir);
}

ProgramResult runInChild(const std::function<void()>& fn) {
    std::string dir = makeTempDir();
    // fork copies unwritten stdio buffers. Without this flush, the child's own flush would put the
    // parent's pending text into the captured output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(dir + "/stdout", 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(dir + "/stderr", 2, O_WRONLY | O_CREAT | O_TRUNC);
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    return collect(pid, dir);
}

std::string md5sumOf(const std::string& text) {
    std::string dir = makeTempDir();
    writeFile(dir + "/in", text);
    std::string cmd = "md5sum < '" + dir + "/in' > '" + dir + "/out'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("md5sum failed");
    std::string out = readFile(dir + "/out");
    std::system(("rm -rf '" + dir + "'").c_str());
    // md5sum prints 32 hex digits and then a file name, which is cut off here.
    return out.substr(0, 32);
}
