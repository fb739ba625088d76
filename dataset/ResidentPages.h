#pragma once
// Makes a mapped record block's memory resident ahead of the rows that fill it,
// in the kind of page that has cost least lately (PageChoice.h), and for a large
// block on a thread of its own.
//
// Faulting memory in costs the system about a microsecond per ordinary page
// (0.3 s for the 853 MB of a million wide rows), time the fetching thread would
// otherwise spend in the system between rows. For a block past a few megabytes a
// helper thread does it while the rows arrive, a few megabytes at a time, so the
// fetch meets pages that are already there. The helper works on one mapping at
// a time: the block holds it before it remaps or unmaps, nothing touches the old
// addresses after Hold returns, and the next Ahead gives it the new mapping.
// One thread serves a block for its whole life.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace qv {

class TResidentPages {
public:
    TResidentPages();
    ~TResidentPages();
    TResidentPages(const TResidentPages&) = delete;
    TResidentPages& operator=(const TResidentPages&) = delete;

    // Gives a new or remapped mapping (whole large pages) the kind of page in
    // force. Only while the helper is held or not yet started.
    void Advise(char* base, size_t length);
    // Makes [from, to) of the mapping resident now, on the calling thread, timing
    // it for the choice of the next stretch's kind. Only while the helper is held
    // or not yet started.
    // False where the system cannot make memory resident in advance.
    bool MakeResident(char* base, size_t length, size_t from, size_t to);

    // Has the helper make [from, to) of the mapping resident: started on the
    // first call, given the mapping anew after Hold, or given more to do.
    void Ahead(char* base, size_t length, size_t from, size_t to);
    // Lets the helper finish its stretch and wait; answers how far it made the
    // mapping resident (all of it, as far as anyone knows, when no helper runs).
    size_t Hold();

private:
    void Run();
    bool Stretch(size_t from, size_t to);

    char* base_ = nullptr;
    size_t length_ = 0;
    std::atomic<bool> large_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::thread worker_;
    size_t done_ = 0, target_ = 0;
    bool held_ = false, working_ = false, quit_ = false;
};

} // namespace qv
