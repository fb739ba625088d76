#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path = pattern;
    }
    ~TempDirHolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& TestTempDir()
{
    static TempDirHolder holder;
    return holder.path;
}

std::string TempPath(const std::string& suffix)
{
    static std::atomic<int> counter{0};
    return TestTempDir() + "/t" + std::to_string(++counter) + suffix;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               const std::vector<std::string>& extraEnv)
{
    // Input goes through a file so a large input and a large output cannot deadlock.
    const std::string inPath = TempPath(".in");
    {
        std::ofstream(inPath, std::ios::binary) << input;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        for (const auto& e : extraEnv)
            putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
