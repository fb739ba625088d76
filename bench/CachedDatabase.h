#pragma once
// A benchmark's database built once and kept outside the checkout.
//
// Databases of thousands of views take minutes to generate (30,000 views: several
// minutes of DDL), far longer than the figures they serve. The first run builds
// the file from its script into a cache folder, named after the benchmark's
// database and a digest of the script and its options, so a changed generator
// builds anew and never reuses a stale file; every run then works on a copy of
// it of its own, removed when the run ends, so a benchmark may change its copy.
//
// The folder is $XDG_CACHE_HOME/ibquenvale-bench, or ~/.cache/ibquenvale-bench.
// Removing it is always safe. Programs running at once build into temporary
// names and rename, so none sees half a file.

#include "tests/support/EmbeddedDatabase.h"

#include <string>

namespace qv::bench {

class CachedDatabase {
public:
    CachedDatabase(const std::string& name, const std::string& script,
                   const test::EmbeddedDatabase::Options& options = {});
    ~CachedDatabase();
    CachedDatabase(const CachedDatabase&) = delete;
    CachedDatabase& operator=(const CachedDatabase&) = delete;

    // This run's copy.
    const std::string& Path() const { return path_; }
    // The kept file the copy came from, and whether this run had to build it.
    const std::string& CachedPath() const { return cached_; }
    bool Built() const { return built_; }
    double BuildSeconds() const { return buildSeconds_; }

    static std::string Folder();

private:
    std::string cached_;
    std::string path_;
    bool built_ = false;
    double buildSeconds_ = 0;
};

} // namespace qv::bench
