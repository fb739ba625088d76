#pragma once
// The fixture the dataset tests share: one embedded database file per test suite,
// and for each test a connection, a transaction and a dataset of the given class.

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qv::test {

template <class DataSetClass>
class DataSetOnFileTest : public ::testing::Test {
protected:
    // A suite's SetUpTestSuite calls this with its schema.
    static void CreateFile(const std::string& schema) { file_ = new EmbeddedDatabase(schema); }
    static void TearDownTestSuite()
    {
        delete file_;
        file_ = nullptr;
    }

    void SetUp() override
    {
        ConnectEmbedded(db, tr, file_->Path());
        ds.Name = "ds";
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
    }
    void TearDown() override
    {
        ds.Close();
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }
    void OpenOn(const std::string& sql)
    {
        ds.Close();
        ds.SetSelectSQLText(sql);
        ds.Open();
    }

    TKDXDatabase db;
    TKDXTransaction tr;
    DataSetClass ds;
    static inline EmbeddedDatabase* file_ = nullptr;
};

// The server's view of a query from a transaction of its own: rows joined by ";",
// columns by "|", NULL as "<null>".
inline std::string OnServer(TKDXDatabase& db, const std::string& sql)
{
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
    tr.StartTransaction();
    std::string result;
    for (const std::string& row : QueryRows(db, tr, sql))
        result += (result.empty() ? "" : ";") + row;
    tr.Commit();
    return result;
}

// The client error number that the call raises; -1 when it raises none.
inline int ClientErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EKDXClientError& e) {
        return e.ErrorCode;
    }
    return -1;
}

} // namespace qv::test
