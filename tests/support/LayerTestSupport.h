#pragma once
// Set-up that the layer's tests share: a database and a transaction connected to
// a test file, and number and date texts in one known form for the test's life.

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestServer.h"

#include <string>
#include <vector>

namespace qv::test {

// The embedded engine, user SYSDBA, WIN1251; the transaction writes, read committed.
void ConnectEmbedded(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path, int dialect = 3);

// A database made on any test server (TestServer.h), with extra parameter lines;
// dialect 3, the transaction as above. Neither is started here.
void ConnectTo(TKDXDatabase& db, TKDXTransaction& tr, const TestDatabase& file, const TStringList& extra = {});

// Runs one statement on a connection of its own and commits it: another user's change.
void ExecuteElsewhere(const std::string& path, const std::string& sql);

// The rows of a query run in the (started) transaction, each as its columns'
// texts joined by "|", NULL as "<null>".
std::vector<std::string> QueryRows(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql);

// Texts as "yyyy-mm-dd hh:nn:ss" with "." for decimals while the object lives.
class IsoFormatSettings {
public:
    IsoFormatSettings();
    ~IsoFormatSettings();
    IsoFormatSettings(const IsoFormatSettings&) = delete;
    IsoFormatSettings& operator=(const IsoFormatSettings&) = delete;

private:
    TFormatSettings saved_;
};

} // namespace qv::test
