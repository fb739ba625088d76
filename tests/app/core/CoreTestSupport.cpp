/*
 * Supplies the databases, sessions, scripts and process runs that the core's suites are built
 * from. A TestDatabase gives its name and password either to an EngineSession, which opens a
 * connection inside the test program, or to RunCli, which hands the login to a child process
 * through its environment. The overloads that take a TestDatabase only gather those values and
 * pass them to the overloads that take plain strings. Tests share nothing here but the databases
 * SuiteDatabase keeps; temporary files and history folders are made anew on each call.
 */
#include "tests/app/core/CoreTestSupport.h"

#include "client/ParamBlock.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/TestSupport.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>

namespace qv::test {

namespace {

// Keeps the order of AllFirebirds(). If that list holds nothing but the kind left out, the result
// is empty and a suite instantiated from it has no tests.
std::vector<TFirebird> AllBut(TFirebird left)
{
    std::vector<TFirebird> kinds;
    for (TFirebird kind : AllFirebirds())
        if (kind != left)
            kinds.push_back(kind);
    return kinds;
}

} // namespace

std::vector<TFirebird> CoreFirebirds() { return AllBut(TFirebird::Server3); }

std::vector<TFirebird> RemoteFirebirds() { return AllBut(TFirebird::Embedded3); }

const TestDatabase& OnEveryServer::SuiteDatabase(const char* script) const
{
    // The script is keyed by its address, not its text, so a suite should pass the same constant
    // each time: that finds the database made before.
    static std::map<std::pair<TFirebird, const char*>, std::unique_ptr<TestDatabase>> kept;
    // Indexing puts an empty pointer in the map first. If making the database throws, the entry
    // stays empty and the next test tries again.
    auto& database = kept[{GetParam(), script}];
    if (!database)
        database = std::make_unique<TestDatabase>(Server(), script);
    return *database;
}

EngineSession::EngineSession(const TestDatabase& database, const std::string& user)
    : EngineSession(database.Name(), user, database.Password(user))
{
}

EngineSession::EngineSession(const std::string& database, const std::string& user, const std::string& password)
{
    TpKDXDatabase& db = *catalogue.pKDXDatabase1;
    db.SetAliasName("");
    db.SetDBName(database);
    db.DBParams().Assign({"user_name=" + user, "lc_ctype=WIN1251"});
    // Without a password the parameter is left out altogether, not sent empty.
    if (!password.empty())
        db.DBParams().SetValue(dpbPassword, password);
    // If this throws, the destructor does not run, as construction never finished; only the
    // members are destroyed.
    db.Open();
}

EngineSession::~EngineSession()
{
    // An exception leaving a destructor would end the whole test program, so a failed close is
    // swallowed. The close comes before the members go: engine first, then the catalogue it refers
    // to.
    try {
        catalogue.pKDXDatabase1->Close();
    } catch (const std::exception&) {
    }
}

// T has two rows, so each count over V gives 2, TC.CNT included. V3 reaches V by two ways, through
// V2A and V2B. TL and VL need each other, so the table is made first, then the view, and the
// computed field is added last. Bodies of triggers and procedures hold semicolons, hence the
// change of terminator around them.
const char* const EveryDependant = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer, C integer);
create table LOG_T (ID integer, NOTE varchar(20));
create table SECRET (ID integer);
insert into T values (1, 'one', 10, 100);
insert into T values (2, 'two', 20, 200);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2A (ID, A) as select ID, A from V;
create view V2B (ID, B) as select ID, B from V;
create view V3 (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID;
create table TC (ID integer, CNT computed by ((select count(*) from V)));
insert into TC (ID) values (1);
create view "my view" ("Id", "some name") as select ID, A from T;
create view "ВИД_1" (ID) as select ID from T;
create view ON_MY ("Id") as select "Id" from "my view";
create view "it's" (ID) as select ID from T;
create view ON_ITS (ID) as select ID from "it's";
create table TL (ID integer);
create view VL (ID) as select ID from TL;
alter table TL add CNT computed by ((select count(*) from VL));
set term ^ ;
create trigger V_BI for V before insert as begin insert into LOG_T values (new.ID, new.A); end^
create procedure P_COUNT returns (N integer) as begin select count(*) from V into :N; suspend; end^
create trigger LOG_AI for LOG_T after insert as declare n integer; begin select count(*) from V into :n; end^
set term ; ^
comment on view V is 'the view';
comment on view V2A is 'built on V';
comment on view "my view" is 'quoted';
grant select on V to ALICE;
grant select on V to procedure P_COUNT;
grant select on V to trigger LOG_AI;
grant select on V to public;
grant update (A) on V to BOB;
grant select on SECRET to view V;
grant select on "my view" to ALICE;
grant select on T to CAROL;
)SQL";

// B goes from integer to bigint, so RDB$FIELD_TYPE goes from 8 to 16. V2B and V3 pass B on; V2A
// does not.
const std::string WiderV =
    "create view V (\r\n  ID,\r\n  A,\r\n  B,\r\n  C\r\n)\r\n AS select ID, A, cast(B as bigint), C from T";

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A plain, case-sensitive search within each line; a text split over two lines is not found.
bool Holds(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string TextFile(const std::string& text)
{
    const std::string path = TempPath(".sql");
    // Binary mode keeps line ends as given. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string HistoryDir()
{
    const std::string dir = TempPath(".history");
    std::filesystem::create_directories(dir);
    return dir;
}

int RunCli(const std::vector<std::string>& args, const std::string& input, std::string& output,
           const std::vector<std::string>& env)
{
    std::vector<std::string> argv{QV_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> fullEnv{"QV_HISTORY_DIR=" + HistoryDir()};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    return RunProgram(argv, input, &output, fullEnv);
}

// The environment is taken by value so that the login lines can be added to this call's own copy.
int RunCli(const TestDatabase& database, const std::vector<std::string>& args, const std::string& input,
           std::string& output, std::vector<std::string> env)
{
    for (const auto& line : database.Server().LoginEnvironment())
        env.push_back(line);
    return RunCli(args, input, output, env);
}

std::vector<std::string> ColumnTypes(const TestDatabase& database, const std::string& relation)
{
    return ColumnTypes(database.Name(), relation, database.Password());
}

std::vector<std::string> ColumnTypes(const std::string& database, const std::string& relation,
                                     const std::string& password)
{
    // A column's type is stored with its domain in RDB$FIELDS, hence the join. The relation's name
    // is compared as stored: T for a table created as t without quotes.
    return SnapshotRows(database,
                        "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf "
                        "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                        "where rf.RDB$RELATION_NAME = '" + relation + "' order by rf.RDB$FIELD_POSITION",
                        password);
}

} // namespace qv::test
