#pragma once
// The catalogue and the alteration engine on one connection, as the window holds
// them, for the headless tests of the engine and what stands on it.

#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"
#include "client/ParamBlock.h"

#include <exception>
#include <string>

namespace qv::test {

struct EngineSession {
    explicit EngineSession(const std::string& path, const std::string& user = "SYSDBA",
                           const std::string& password = {})
    {
        TpKDXDatabase& db = *catalogue.pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(path);
        db.DBParams().Assign({"user_name=" + user, "lc_ctype=WIN1251"});
        if (!password.empty())
            db.DBParams().SetValue(dpbPassword, password);
        db.Open();
    }
    ~EngineSession()
    {
        try {
            catalogue.pKDXDatabase1->Close();
        } catch (const std::exception&) {
        }
    }
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    TViewCatalogue catalogue;
    TViewAlterEngine engine{catalogue};
};

} // namespace qv::test
