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

// Reads a file of tests/fixtures.
std::string ReadFixture(const std::string& name);

} // namespace qv::test
