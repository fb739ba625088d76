/*
 * Runs external programs for the tests and gives them scratch files in one temporary folder per
 * process. Both ways of starting a program fork and hand the child to ExecChild, which rewires its
 * descriptors and replaces the process image. RunProgram collects the output up to its end and
 * then reaps the child. ChildProcess instead keeps both pipes open for a dialogue: bytes read from
 * the child gather in buffer_, which ReadLine cuts into lines and Rest empties. Wait records the
 * exit status once, and the destructor relies on that record to decide whether to kill.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {

namespace {

struct TempDirHolder {
    std::string path;
    TempDirHolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path = pattern;
    }
    ~TempDirHolder()
    {
        // With an error_code, a failed removal is ignored instead of throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// In a forked child: standard input from `in`, output and errors to `out`, the
// extra environment, then the program; never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int in,
                            int out)
{
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // putenv keeps the pointer it is given rather than copying the text, hence the strdup.
    for (const auto& e : extraEnv)
        putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips static destructors, so the forked copy of
    // TempDirHolder cannot delete the folder the parent still uses.
    _exit(127);
}

} // namespace

const std::string& TestTempDir()
{
    static TempDirHolder holder;
    return holder.path;
}

std::string TempPath(const std::string& suffix)
{
    static std::atomic<int> counter{0};
    // The atomic counter keeps names distinct across threads: the first call with ".in" gives
    // "/t1.in" in the folder.
    return TestTempDir() + "/t" + std::to_string(++counter) + suffix;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               const std::vector<std::string>& extraEnv)
{
    // Input goes through a file so a large input and a large output cannot deadlock.
    const std::string inPath = TempPath(".in");
    {
        // The unnamed stream is destroyed at the end of this statement, so the input is flushed to
        // disk before the fork.
        std::ofstream(inPath, std::ios::binary) << input;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        ExecChild(argv, extraEnv, open(inPath.c_str(), O_RDONLY), pipeFds[1]);
    }
    // While the parent held this write end open, the read loop below would never see the end of
    // the output.
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove(inPath);
    if (output)
        *output = out;
    // A child killed by SIGKILL (9) gives 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        throw std::runtime_error("cannot make pipes");
    pid_ = fork();
    if (pid_ == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        ExecChild(argv, extraEnv, toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

ChildProcess::~ChildProcess()
{
    // Wait after the kill reaps the child, so no zombie is left behind.
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered are served before the deadline is checked, so one read holding
        // several lines satisfies several calls.
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            if (buffer_.empty())
                return false;
            // The output ended without a final newline: what is left counts as a last line, and
            // the next call returns false.
            line = buffer_;
            buffer_.clear();
            return true;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::string ChildProcess::WaitFor(const std::string& prefix, int timeoutMs)
{
    std::string line;
    // Lines that don't match are consumed and dropped, and each ReadLine starts its own timeoutMs.
    while (ReadLine(line, timeoutMs))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

void ChildProcess::WriteLine(const std::string& line)
{
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) < 0)
        throw std::runtime_error("cannot write to the child process");
}

void ChildProcess::CloseInput()
{
    if (in_ >= 0)
        close(in_);
    // Marks the descriptor as closed so that the destructor does not close it a second time.
    in_ = -1;
}

bool ChildProcess::WaitUntilReadingInput(int timeoutMs) const
{
    // The system call it is blocked in: "0 0x0 ..." is read() on descriptor 0.
    const std::string file = "/proc/" + std::to_string(pid_) + "/syscall";
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        std::ifstream in(file);
        std::string number, descriptor;
        // Call number 0 is read on x86-64 Linux.
        if (in >> number >> descriptor && number == "0" && descriptor == "0x0")
            return true;
        usleep(20 * 1000);
    }
    return false;
}

void ChildProcess::Signal(int signal) { kill(pid_, signal); }

int ChildProcess::Wait()
{
    // The process can be reaped only once, so later calls return the stored status.
    if (!ended_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

std::string ChildProcess::Rest()
{
    // Starts with what ReadLine took from the pipe but did not return, then blocks until the write
    // end is closed.
    std::string all = buffer_;
    buffer_.clear();
    char chunk[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, chunk, sizeof chunk)) > 0)
        all.append(chunk, static_cast<size_t>(n));
    return all;
}

std::string CopyFile(const std::string& path, const std::string& suffix)
{
    const std::string copy = TempPath(suffix);
    std::filesystem::copy_file(path, copy);
    return copy;
}

std::string ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(QV_TEST_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing test fixture " + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace qv::test
