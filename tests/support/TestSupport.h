#pragma once
// Small helpers shared by the test programs.

#include <string>
#include <vector>

namespace qv::test {

// A folder of this test program's own under the system temp folder, created on
// first use and removed with everything in it when the program exits.
const std::string& TestTempDir();
// A fresh path inside TestTempDir() ending in the given suffix (".fdb", ".ini").
std::string TempPath(const std::string& suffix);

// Runs a program with arguments and extra environment ("NAME=value"), feeding it
// `input` on standard input. Returns its exit status; its output goes to `output`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output = nullptr,
               const std::vector<std::string>& extraEnv = {});

// A program running beside the test, with its standard input and output
// (standard error joined to it) on pipes; killed by the destructor if still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output; false at the end of it or after timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 120000);
    // Lines until one starts with `prefix` (returned), or "" at the end or after timeoutMs.
    std::string WaitFor(const std::string& prefix, int timeoutMs = 120000);
    void WriteLine(const std::string& line);
    // Ends its standard input.
    void CloseInput();
    // Waits until it blocks reading its standard input; false after timeoutMs.
    bool WaitUntilReadingInput(int timeoutMs = 60000) const;
    void Signal(int signal);
    // Its exit status, or 128 plus the signal that ended it.
    int Wait();
    // Everything it wrote and nobody read yet, up to its end.
    std::string Rest();
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int status_ = -1;
};

// Copies a file (a database no process has open) to a fresh temporary path.
std::string CopyFile(const std::string& path, const std::string& suffix = ".fdb");

// Reads a file of tests/fixtures.
std::string ReadFixture(const std::string& name);

} // namespace qv::test
