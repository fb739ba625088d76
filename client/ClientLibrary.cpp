/*
 * Opens the Firebird client with dlopen, resolves its entries into a private table and copies that
 * over ClientEntryTable, through which callers reach the client. One entry list, expanded by
 * macros, yields the names, the raising stubs and the lookups, so they stay in step. A mutex
 * serialises loading and unloading, while the atomic library handle doubles as the loaded flag
 * that unlocked checks read. Unloading puts the stubs back before the library is closed, and a
 * later load may fill the table again.
 */
#include "client/ClientLibrary.h"

#include "client/EmbeddedEngine.h"
#include "client/KDXError.h"
#include "platform/Exceptions.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qv {

namespace {

// The order matters: BindStubs compares with >=, so starting from P also takes V6 but leaves R
// alone.
enum class Group { R, P, V6 };

struct EntryInfo {
    const char* name;
    Group group;
};

// Indexed by ClientEntry value: both expand the same list, so BLOB_get is 0 in each.
constexpr EntryInfo Entries[] = {
#define QV_ENTRY_INFO(name, group) {#name, Group::group},
    QV_CLIENT_ENTRIES(QV_ENTRY_INFO)
#undef QV_ENTRY_INFO
};
static_assert(std::size(Entries) == ClientEntryCount);

// Stand-ins with each entry's own signature. Until a load succeeds every entry
// raises error 62; on an older client the version-6 ones raise error 63 naming
// themselves. Either way no call reaches an unresolved address.
template <int Index, bool Loaded, typename F>
struct Stub;

template <int Index, bool Loaded, typename R, typename... A>
struct Stub<Index, Loaded, R (*)(A...)> {
    static R Call(A...)
    {
        if constexpr (Loaded)
            RaiseClientError(ceInterBase6Function, {Entries[Index].name});
        else
            RaiseClientError(ceClientLibraryNotFound);
    }
};

// A variadic signature does not match the specialization above, so entries declared with an
// ellipsis need this one. Call has the slot's own type and is assigned without a cast.
template <int Index, bool Loaded, typename R, typename... A>
struct Stub<Index, Loaded, R (*)(A..., ...)> {
    static R Call(A..., ...)
    {
        if constexpr (Loaded)
            RaiseClientError(ceInterBase6Function, {Entries[Index].name});
        else
            RaiseClientError(ceClientLibraryNotFound);
    }
};

template <bool Loaded>
void BindStubs(ClientEntryTableType& t, Group from)
{
#define QV_ENTRY_STUB(name, group)                                                                              \
    if (Group::group >= from)                                                                                   \
        t.name = &Stub<static_cast<int>(ClientEntry::name), Loaded, decltype(ClientEntryTableType::name)>::Call;
    QV_CLIENT_ENTRIES(QV_ENTRY_STUB)
#undef QV_ENTRY_STUB
}

ClientEntryTableType NotLoadedTable()
{
    ClientEntryTableType t{};
    BindStubs<false>(t, Group::R);
    // These three are outside the entry list and get no stub, so a caller must test them for null.
    t.fb_interpret = nullptr;
    t.isc_get_client_version = nullptr;
    t.fb_sqlstate = nullptr;
    return t;
}

// Not recursive: code that holds it must not call another function here that takes it, such as
// ClientLibraryFile.
std::mutex& LoadLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<void*> libraryHandle{nullptr};
bool version6 = false;
std::string libraryFile;
std::vector<std::string>& LibraryNames()
{
    // The platform's Firebird client, by its versioned name first.
    static std::vector<std::string> names{"libfbclient.so.2", "libfbclient.so"};
    return names;
}

} // namespace

std::vector<std::string> ClientLibraryNames() { return LibraryNames(); }

namespace {

void* Resolve(void* handle, const char* name)
{
    // Clears any earlier error, so a dlerror call after a failed lookup describes that lookup.
    dlerror();
    return dlsym(handle, name);
}

// x87 extended precision has no counterpart on x86-64, whose floating point is SSE.
void SetFloatingPointPrecision()
{
#if defined(__i386__)
    // Bits 8 and 9 select the precision; both set means a 64-bit mantissa, so 0x027F becomes
    // 0x037F and the other bits stay.
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & ~0x300u) | 0x300u);
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

struct UnloadAtExit {
    ~UnloadAtExit() { UnloadClientLibrary(); }
};

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ClientEntryTableType ClientEntryTable = NotLoadedTable();
#pragma GCC diagnostic pop

const char* ClientEntryName(int index)
{
    return index >= 0 && index < ClientEntryCount ? Entries[index].name : "";
}

bool LoadClientLibrary()
{
    std::lock_guard guard(LoadLock());
    // Constructed after the mutex, so at exit it is destroyed first and can still take the lock.
    static UnloadAtExit unloadAtExit;
    if (libraryHandle.load())
        return true;

    // The engine reads its configuration when the library loads.
    TEmbeddedEngine::PrepareSharedRoot();
    void* handle = nullptr;
    std::string file;
    for (const auto& name : LibraryNames()) {
        // The first name that opens ends the search. Entries are checked only afterwards, so a
        // library lacking a required one raises an error instead of passing on to the next name.
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            file = name;
            break;
        }
    }
    // Comes after dlopen because a library's initialisers may change the control word, and before
    // the early return so that a failed search is covered too.
    SetFloatingPointPrecision();
    if (!handle)
        return false;

    // Fill a private table and publish it only when complete.
    ClientEntryTableType t = NotLoadedTable();
    const char* missing = nullptr;
    std::string why;
    bool haveV6 = false;
    // Only the first missing entry is recorded; later calls return at once and leave their slot
    // null.
    auto need = [&](void*& slot, const char* name) {
        if (missing)
            return;
        slot = Resolve(handle, name);
        if (!slot) {
            missing = name;
            const char* e = dlerror();
            why = e ? e : std::string("undefined symbol: ") + name;
        }
    };
// A missing P entry is no error, but once it is found every V6 entry becomes as mandatory as an R
// one. The list must therefore keep P ahead of V6, because haveV6 is set while the expansion runs.
#define QV_ENTRY_LOAD(name, group)                                                                \
    if constexpr (Group::group == Group::R) {                                                     \
        void* p = nullptr;                                                                        \
        need(p, #name);                                                                           \
        if (p)                                                                                    \
            t.name = reinterpret_cast<decltype(t.name)>(p);                                       \
    } else if constexpr (Group::group == Group::P) {                                              \
        if (!missing)                                                                             \
            if (void* p = Resolve(handle, #name)) {                                               \
                haveV6 = true;                                                                    \
                t.name = reinterpret_cast<decltype(t.name)>(p);                                   \
            }                                                                                     \
    } else if (haveV6) {                                                                          \
        void* p = nullptr;                                                                        \
        need(p, #name);                                                                           \
        if (p)                                                                                    \
            t.name = reinterpret_cast<decltype(t.name)>(p);                                       \
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QV_CLIENT_ENTRIES(QV_ENTRY_LOAD)
#pragma GCC diagnostic pop
#undef QV_ENTRY_LOAD

    if (missing) {
        // The library cannot serve: release it so the table never points into it.
        dlclose(handle);
        // The text was copied into a string when the lookup failed, so closing the library does
        // not affect it.
        throw EOSError(ENOSYS, why);
    }
    // Replaces the error 62 stubs of P and V6, 12 of the 55 entries; the 43 required ones keep
    // their resolved addresses.
    if (!haveV6)
        BindStubs<true>(t, Group::P);
    t.fb_interpret = reinterpret_cast<decltype(t.fb_interpret)>(Resolve(handle, "fb_interpret"));
    t.isc_get_client_version =
        reinterpret_cast<decltype(t.isc_get_client_version)>(Resolve(handle, "isc_get_client_version"));
    t.fb_sqlstate = reinterpret_cast<decltype(t.fb_sqlstate)>(Resolve(handle, "fb_sqlstate"));

    ClientEntryTable = t;
    version6 = haveV6;
    libraryFile = file;
    // Stored last: a thread that sees the handle without taking the lock also sees the table and
    // version6 written before it.
    libraryHandle.store(handle);
    return true;
}

bool IsClientLibraryLoaded()
{
    if (!libraryHandle.load())
        LoadClientLibrary();
    return libraryHandle.load() != nullptr;
}

void CheckClientLibrary()
{
    if (!IsClientLibraryLoaded())
        RaiseClientError(ceClientLibraryNotFound);
}

bool IsVersion6Client()
{
    // Unlike IsClientLibraryLoaded this never starts a load, so it is false until one has
    // succeeded.
    return libraryHandle.load() && version6;
}

std::string ClientLibraryFile()
{
    std::lock_guard guard(LoadLock());
    return libraryHandle.load() ? libraryFile : std::string();
}

void SetClientLibraryNames(std::vector<std::string> names)
{
    std::lock_guard guard(LoadLock());
    // Takes effect at the next load attempt; a library already held stays until it is unloaded.
    // With an empty list a load returns false.
    LibraryNames() = std::move(names);
}

void UnloadClientLibrary()
{
    std::lock_guard guard(LoadLock());
    // The exchange makes a repeated call harmless, since the second one gets null and skips
    // dlclose. The lock does not cover calls made through the table, so client calls must have
    // finished before unloading.
    void* handle = libraryHandle.exchange(nullptr);
    ClientEntryTable = NotLoadedTable();
    version6 = false;
    libraryFile.clear();
    if (handle)
        dlclose(handle);
}

} // namespace qv
