// The file a local attachment opened against what lies at its path later: the
// same file (also after a rename away and back), the file gone, another file in
// its place; and names that are no local file are never compared.
#include "app/core/AttachedFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qv;
namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Message(const TAttachedFile& file)
{
    const TOutcome checked = file.Check();
    return checked ? "" : checked.Message;
}

} // namespace

TEST(AttachedFile, TheFileAtThePathMustBeTheOneAttached)
{
    const std::string path = qv::test::TempPath(".fdb");
    const std::string aside = path + ".aside";
    Write(path, "attached");
    const TAttachedFile attached = TAttachedFile::Take(path);
    ASSERT_TRUE(attached.Known());
    EXPECT_EQ(Message(attached), "");

    // Gone: renamed away, as a delete looks from the path (the inode stays in use here).
    fs::rename(path, aside);
    EXPECT_NE(Message(attached).find(path + " was deleted after it was attached"), std::string::npos)
        << Message(attached);
    // Another file at the path, even with the same content.
    Write(path, "attached");
    EXPECT_NE(Message(attached).find(path + " was replaced by another file"), std::string::npos) << Message(attached);
    EXPECT_NE(Message(attached).find("Nothing was changed"), std::string::npos);
    // The same file back at its path.
    fs::remove(path);
    fs::rename(aside, path);
    EXPECT_EQ(Message(attached), "");
}

TEST(AttachedFile, NamesThatAreNoLocalFileAreNotCompared)
{
    const std::string folder = qv::test::TestTempDir();
    const std::vector<std::string> names = {
        "localhost:" + folder,         // a server on this machine opens it, not this program
        "127.0.0.1/3050:/var/db/x.fdb",
        "\\\\server\\db.fdb",
        "employee",                    // an alias the engine resolves
        folder + "/no-such.fdb",
        folder,                        // not a file
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TAttachedFile file = TAttachedFile::Take(name);
        EXPECT_FALSE(file.Known());
        EXPECT_EQ(Message(file), "");
    }
    EXPECT_EQ(Message(TAttachedFile()), "");
}
