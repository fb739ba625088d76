/*
 * Turns a script and its options into a file name, builds that file in the cache folder if it is
 * absent, and hands out a private copy that the destructor deletes. The cached file itself is only
 * ever a source for copies.
 */
#include "bench/CachedDatabase.h"

#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace qv::bench {

namespace {

// FNV-1a: the same digest for the same text on every run and machine.
uint64_t Digest(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    // Read as unsigned so that bytes above 127, as in Cyrillic text, hash alike whether or not
    // char is signed.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

std::string CachedDatabase::Folder()
{
    // An empty variable counts as unset. With neither variable usable, the system's temporary
    // folder serves.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    if (cache && *cache)
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".cache";
    else
        base = std::filesystem::temp_directory_path();
    return (base / "ibquenvale-bench").string();
}

CachedDatabase::CachedDatabase(const std::string& name, const std::string& script,
                               const test::EmbeddedDatabase::Options& options)
{
    namespace fs = std::filesystem;
    // The options are part of the key, so the same script with another page size gets a file of
    // its own.
    const std::string key = script + "\n-- dialect " + std::to_string(options.dialect) + " charset " +
                            options.charset + " page " + std::to_string(options.pageSize);
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(key)));
    const fs::path folder = Folder();
    fs::create_directories(folder);
    cached_ = (folder / (name + "-" + digest + ".fdb")).string();
    if (!fs::exists(cached_)) {
        std::printf("building %s (once; kept in %s) ...\n", name.c_str(), folder.c_str());
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        test::EmbeddedDatabase fresh(script, options);
        // The process id keeps simultaneous builders apart. Staying in the cache folder keeps the
        // rename within one file system.
        const std::string partial = cached_ + ".part" + std::to_string(getpid());
        fs::copy_file(fresh.Path(), partial, fs::copy_options::overwrite_existing);
        fs::rename(partial, cached_);
        built_ = true;
        buildSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("built in %.1f s\n", buildSeconds_);
    }
    path_ = test::CopyFile(cached_);
}

CachedDatabase::~CachedDatabase()
{
    // With an error code, remove reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

} // namespace qv::bench
