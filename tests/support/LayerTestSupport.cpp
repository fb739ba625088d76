#include "tests/support/LayerTestSupport.h"

namespace qv::test {

void ConnectEmbedded(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path, int dialect)
{
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(dialect);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    db.Open();
}

IsoFormatSettings::IsoFormatSettings() : saved_(ProcessFormatSettings())
{
    ProcessFormatSettings() = TFormatSettings{'.', '-', ':', "yyyy/mm/dd", "hh:nn:ss"};
}

IsoFormatSettings::~IsoFormatSettings()
{
    ProcessFormatSettings() = saved_;
}

} // namespace qv::test
