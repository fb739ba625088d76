// IBQuenvale entry point. The window comes later; for now the program proves that
// the Firebird client library loads with every entry point resolved.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"

#include <cstdio>

int main()
{
    try {
        qv::CheckClientLibrary();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "IBQuenvale: %s\n", e.what());
        return 1;
    }
    char version[256] = "unknown";
    if (qv::ClientEntryTable.isc_get_client_version)
        qv::ClientEntryTable.isc_get_client_version(version);
    std::printf("IBQuenvale %s\nFirebird client: %s (%s)\n", QUENVALE_VERSION, version,
                qv::ClientLibraryFile().c_str());
    return 0;
}
