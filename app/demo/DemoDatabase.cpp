/*
 * Builds a demo database by running a generated script through isql-fb, then connects to it and
 * compares what it holds with what was written. EnsureDemoDatabase drives this: it creates the
 * file if it is missing and then stores an alias if there is none. The customers and descriptions
 * are held in tables that both the script and the check read, so the two agree by construction;
 * the list of view names is kept by hand and must follow the script's CREATE VIEW statements.
 */
#include "app/demo/DemoDatabase.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "connection/pKDXDatabase.h"
#include "platform/CharacterLocale.h"
#include "sql/KDXQuery.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <vector>

namespace qv {

namespace {

// The text between two quote characters, each one inside doubled.
std::string Quoted(const std::string& text, char quote)
{
    // Starts with the opening quote; the closing one is added on return. With a single quote, it's
    // becomes 'it''s'.
    std::string quoted(1, quote);
    for (char c : text) {
        quoted += c;
        if (c == quote)
            quoted += quote;
    }
    return quoted + quote;
}

std::string QuoteLiteral(const std::string& text)
{
    return Quoted(text, '\'');
}

std::string QuotedName(const std::string& name)
{
    return Quoted(name, '"');
}

// The demo's texts beyond ASCII, written by the script and read back by the
// check: the Cyrillic view, the customers, the descriptions.
const char* const MoscowView = "Клиенты Москвы";
// Shared by the customer rows, the condition of the Cyrillic view and the check that predicts that
// view's rows.
const char* const Moscow = "Москва";

// Active is written as 1 or 0 and decides whether ACTIVE_CUSTOMERS shows the row.
struct TDemoCustomer {
    int Id;
    const char* Name;
    const char* City;
    bool Active;
};
// The orders in the script refer to customers 1, 2, 3 and 5, so these ids must stay or the foreign
// key refuses the orders. The texts may use only characters that WIN1251 has, and must fit the
// column lengths of CUSTOMERS.
const TDemoCustomer DemoCustomers[] = {
    {1, "ООО «Ромашка»", Moscow, true},
    {2, "Acme Trading", "London", true},
    {3, "Северный ветер", "Санкт-Петербург", true},
    {4, "Blue Harbour Ltd", "Dublin", false},
    {5, "ИП Соколов", Moscow, true},
};

struct TDemoDescription {
    const char* View;  // as stored: unquoted names in upper case
    const char* Text;
};
// The check expects exactly these descriptions on the user's relations, so a COMMENT ON VIEW or
// COMMENT ON TABLE added elsewhere in the script needs an entry here.
const TDemoDescription DemoDescriptions[] = {
    {"ACTIVE_CUSTOMERS", "Customers that still buy from us. Активные клиенты."},
    {"CUSTOMER_TOTALS", "Order count and turnover per active customer."},
    {MoscowView, "Активные клиенты из Москвы."},
};

// Every view the script makes.
const char* const DemoViews[] = {
    "ACTIVE_CUSTOMERS", "BIG_ORDERS", "CITY_SUMMARY", "CUSTOMER_TOTALS", "ORDER_VIEW", "Orders by city", MoscowView,
};

// isql script after CREATE DATABASE. The client speaks UTF-8, the database
// stores WIN1251; the Cyrillic texts are converted on the way in.
const char* const DemoTables = R"SQL(
CREATE TABLE CUSTOMERS (
  ID      INTEGER NOT NULL PRIMARY KEY,
  NAME    VARCHAR(60) NOT NULL,
  CITY    VARCHAR(40),
  ACTIVE  SMALLINT DEFAULT 1 NOT NULL
);
CREATE TABLE ORDERS (
  ID          INTEGER NOT NULL PRIMARY KEY,
  CUSTOMER_ID INTEGER NOT NULL REFERENCES CUSTOMERS (ID),
  ORDERED     DATE NOT NULL,
  AMOUNT      NUMERIC(12, 2) NOT NULL
);
CREATE TABLE AUDIT_LOG (
  ID   INTEGER,
  NOTE VARCHAR(200)
);
CREATE ROLE ANALYST;
COMMIT;

)SQL";

// After the customers.
const char* const DemoOrdersAndViews = R"SQL(INSERT INTO ORDERS VALUES (1, 1, '2024-01-15', 1250.00);
INSERT INTO ORDERS VALUES (2, 1, '2024-02-03', 310.50);
INSERT INTO ORDERS VALUES (3, 2, '2024-02-11', 89.90);
INSERT INTO ORDERS VALUES (4, 3, '2024-03-01', 4200.00);
INSERT INTO ORDERS VALUES (5, 5, '2024-03-17', 15.75);
INSERT INTO ORDERS VALUES (6, 2, '2024-04-02', 1999.99);
COMMIT;

/* The view every kind of dependant hangs on. */
CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY) AS
  SELECT ID, NAME, CITY FROM CUSTOMERS WHERE ACTIVE = 1;

/* Views built on it. */
CREATE VIEW CUSTOMER_TOTALS (CUSTOMER_ID, NAME, ORDER_COUNT, TOTAL) AS
  SELECT c.ID, c.NAME, COUNT(o.ID), COALESCE(SUM(o.AMOUNT), 0)
  FROM ACTIVE_CUSTOMERS c LEFT JOIN ORDERS o ON o.CUSTOMER_ID = c.ID
  GROUP BY c.ID, c.NAME;

CREATE VIEW "Orders by city" ("City", "Order count") AS
  SELECT c.CITY, COUNT(*)
  FROM ACTIVE_CUSTOMERS c JOIN ORDERS o ON o.CUSTOMER_ID = c.ID
  GROUP BY c.CITY;

)SQL";

// After the Moscow customers' view.
const char* const DemoDependants = R"SQL(
/* A view with a field whose expression reads the view. */
CREATE VIEW CITY_SUMMARY (CITY, FIRST_CUSTOMER) AS
  SELECT DISTINCT c.CITY,
    (SELECT FIRST 1 a.NAME FROM ACTIVE_CUSTOMERS a WHERE a.CITY = c.CITY ORDER BY a.NAME)
  FROM CUSTOMERS c;

/* Orders with their total, and a view nothing depends on that reads it
   (renaming TOTAL takes both views in one alteration: ibquenvale-cli apply). */
CREATE VIEW ORDER_VIEW (ID, CUSTOMER_ID, ORDERED, TOTAL) AS
  SELECT ID, CUSTOMER_ID, ORDERED, AMOUNT FROM ORDERS;
CREATE VIEW BIG_ORDERS (ID, CUSTOMER_ID, TOTAL) AS
  SELECT ID, CUSTOMER_ID, TOTAL FROM ORDER_VIEW WHERE TOTAL > 1000;
COMMIT;

/* A computed field of a table that uses the view. */
ALTER TABLE ORDERS ADD CUSTOMER_NAME COMPUTED BY
  ((SELECT a.NAME FROM ACTIVE_CUSTOMERS a WHERE a.ID = ORDERS.CUSTOMER_ID));
COMMIT;

SET TERM ^ ;
/* A trigger on the view. */
CREATE TRIGGER ACTIVE_CUSTOMERS_BI FOR ACTIVE_CUSTOMERS
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  INSERT INTO CUSTOMERS (ID, NAME, CITY, ACTIVE) VALUES (NEW.ID, NEW.NAME, NEW.CITY, 1);
  INSERT INTO AUDIT_LOG (ID, NOTE) VALUES (NEW.ID, 'New customer: ' || NEW.NAME);
END^

/* A procedure that reads the view. */
CREATE PROCEDURE CUSTOMERS_IN_CITY (ACITY VARCHAR(40))
RETURNS (ID INTEGER, NAME VARCHAR(60))
AS
BEGIN
  FOR SELECT ID, NAME FROM ACTIVE_CUSTOMERS WHERE CITY = :ACITY INTO :ID, :NAME DO
    SUSPEND;
END^
SET TERM ; ^
COMMIT;

GRANT SELECT ON ACTIVE_CUSTOMERS TO PUBLIC;
GRANT SELECT, INSERT ON ACTIVE_CUSTOMERS TO USER REPORTER WITH GRANT OPTION;
GRANT SELECT ON CUSTOMER_TOTALS TO ANALYST;
GRANT SELECT ON ACTIVE_CUSTOMERS TO PROCEDURE CUSTOMERS_IN_CITY;
COMMIT;

)SQL";

// A stored name as a statement writes it: plain upper-case names as they are.
std::string NameInStatement(const std::string& name)
{
    // One character outside this set is enough for quotes: ACTIVE_CUSTOMERS goes in bare, while
    // the Cyrillic name is quoted. An empty name is quoted too.
    const bool plain = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") ==
                                            std::string::npos;
    return plain ? name : QuotedName(name);
}

// Joins the pieces in the order their references need: tables, customers, the orders that point to
// them, ACTIVE_CUSTOMERS, the views and routines that read it, and last the descriptions of views
// that then exist.
std::string DemoScript()
{
    std::string script = DemoTables;
    // The second customer gives INSERT INTO CUSTOMERS VALUES (2, 'Acme Trading', 'London', 1);
    // with the values in the column order of CREATE TABLE.
    for (const TDemoCustomer& c : DemoCustomers)
        script += "INSERT INTO CUSTOMERS VALUES (" + std::to_string(c.Id) + ", " + QuoteLiteral(c.Name) + ", " +
                  QuoteLiteral(c.City) + ", " + (c.Active ? "1" : "0") + ");\n";
    script += DemoOrdersAndViews;
    script += std::string("CREATE VIEW ") + QuotedName(MoscowView) +
              " (ID, NAME) AS\n  SELECT ID, NAME FROM ACTIVE_CUSTOMERS WHERE CITY = " + QuoteLiteral(Moscow) + ";\n";
    script += DemoDependants;
    for (const TDemoDescription& d : DemoDescriptions)
        script += "COMMENT ON VIEW " + NameInStatement(d.View) + " IS " + QuoteLiteral(d.Text) + ";\n";
    return script + "COMMIT;\n";
}

} // namespace

// Gives the path only; the folder may not exist until CreateDemoDatabase makes it.
std::string DemoDatabasePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath("demo.fdb").toStdString();
}

bool CreateDemoDatabase(const std::string& path, std::string* error)
{
    // Removes the database file along with reporting the error. EnsureDemoDatabase tests only
    // whether the file exists, so a half-made one left behind would be taken for a finished demo
    // at the next start. The exits before isql-fb has started do without it, as nothing has been
    // created by then.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        QFile::remove(QString::fromStdString(path));
        return false;
    };
    // CREATE DATABASE makes the file but not the folders above it.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    // From a file, not standard input: isql-fb reads standard input through
    // libedit, which under a locale without UTF-8 (LANG unset) drops every
    // non-ASCII byte, and the names came out blank.
    QTemporaryFile scriptFile(QDir::temp().filePath("ibquenvale-demo-XXXXXX.sql"));
    // The dialect and the character set come before CREATE DATABASE so that they hold for the new
    // database's connection: dialect 3 makes double-quoted text a name, which views such as
    // "Orders by city" need, and UTF8 tells the server how to read the script's bytes.
    const std::string script = "SET SQL DIALECT 3;\nSET NAMES UTF8;\nCREATE DATABASE " + QuoteLiteral(path) +
                               " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n" + DemoScript();
    // The flush matters because another process reads the file and sees only what has left this
    // one's buffer. The file is deleted when scriptFile goes out of scope, so that object has to
    // outlive the isql-fb run.
    if (!scriptFile.open() || scriptFile.write(script.data(), static_cast<qint64>(script.size())) !=
                                  static_cast<qint64>(script.size()) ||
        !scriptFile.flush()) {
        if (error)
            *error = "The script could not be written to a temporary file: " + scriptFile.errorString().toStdString();
        return false;
    }
    QProcess isql;
    // Errors and ordinary output arrive in one stream, so a single readAll gets whatever isql-fb
    // had to say.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // The engine inside isql-fb converts the file name from the locale's set too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", Utf8ChildLocale);
    isql.setProcessEnvironment(environment);
    // With -b the script stops at the first error instead of running on, and -q leaves out the
    // greeting, so a good run prints nothing.
    isql.start("isql-fb", {"-q", "-b", "-user", "SYSDBA", "-i", scriptFile.fileName()}, QIODevice::ReadOnly);
    if (!isql.waitForStarted()) {
        if (error)
            *error = "isql-fb could not be started";
        return false;
    }
    // Waits without a time limit; the default would give up after 30 seconds.
    isql.waitForFinished(-1);
    const QByteArray output = isql.readAll();
    // Any output at all counts as failure, even with exit code 0, and becomes the error text.
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 || !output.trimmed().isEmpty())
        return fail(output.toStdString());
    std::string differences;
    // A script that ran without complaint may still have stored damaged texts, so success is
    // reported only after they have been read back.
    if (!CheckDemoDatabase(path, &differences))
        return fail(differences);
    return true;
}

// Gathers every difference it meets instead of stopping at the first, and succeeds when there is
// none. The caller may pass a null `error` if only the verdict matters.
bool CheckDemoDatabase(const std::string& path, std::string* error)
{
    std::vector<std::string> found;
    try {
        TKDXDatabase db;
        db.SetDBName(path);
        // The strings compared with are UTF-8, so the connection asks for UTF8 too; in the
        // database's own WIN1251 the Cyrillic lines would differ byte for byte.
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=UTF8"});
        db.SetSQLDialect(3);
        db.SetConnected(true);
        TKDXTransaction tr;
        tr.SetDefaultDatabase(&db);
        tr.TRParams().Assign({"read", "concurrency"});
        tr.StartTransaction();
        // Makes one line of each row so that rows compare as plain strings: fields are joined with
        // " | " and a NULL reads <null>, as in "2 | Acme Trading | London". The expected lines
        // below must be built in the same form and column order.
        auto rows = [&](const std::string& sql) {
            std::vector<std::string> lines;
            TKDXQuery q;
            q.ParamCheck = false;
            q.SetDatabase(&db);
            q.SetTransaction(&tr);
            q.SetSQLText(sql);
            for (q.ExecQuery(); !q.Eof(); q.Next()) {
                std::string line;
                for (int i = 0; i < q.Current().Count(); ++i)
                    line += (i ? " | " : "") + (q.Fields(i).IsNull() ? std::string("<null>") : q.Fields(i).AsString());
                lines.push_back(line);
            }
            q.Close();
            return lines;
        };
        // Compared as sets: one lost name would otherwise shift every line after it.
        auto check = [&](const std::string& what, const std::vector<std::string>& expected, const std::string& sql) {
            std::vector<std::string> read;
            // A query that fails becomes one more difference, and the checks after it still run.
            try {
                read = rows(sql);
            } catch (const std::exception& e) {
                found.push_back(what + ": could not be read back: " + e.what());
                return;
            }
            // Looked up both ways: first what was written but is missing, then what is there but
            // was not written. Row order plays no part, so the queries need no ORDER BY.
            for (const std::string& line : expected)
                if (std::find(read.begin(), read.end(), line) == read.end())
                    found.push_back(what + " \"" + line + "\" was written, not read back");
            for (const std::string& line : read)
                if (std::find(expected.begin(), expected.end(), line) == expected.end())
                    found.push_back(what + " \"" + line + "\" read back, not written");
        };
        std::vector<std::string> views(std::begin(DemoViews), std::end(DemoViews));
        // A relation with RDB$VIEW_BLR is a view, and the system flag leaves out the server's own.
        // The trim removes the padding of the name column, without which no name would match.
        check("view", views,
              "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where RDB$VIEW_BLR is not null "
              "and coalesce(RDB$SYSTEM_FLAG, 0) = 0");
        std::vector<std::string> customers, moscow;
        for (const TDemoCustomer& c : DemoCustomers) {
            customers.push_back(std::to_string(c.Id) + " | " + c.Name + " | " + c.City);
            // Repeats in code what the two views do in SQL: ACTIVE_CUSTOMERS keeps the active rows
            // and the Cyrillic view those from Moscow. Customers 1 and 5 are left.
            if (c.Active && std::string(c.City) == Moscow)
                moscow.push_back(std::to_string(c.Id) + " | " + c.Name);
        }
        check("customer", customers, "select ID, NAME, CITY from CUSTOMERS");
        // The view's condition is a Cyrillic literal in its stored text.
        check(std::string("row of ") + MoscowView, moscow,
              "select ID, NAME from " + QuotedName(MoscowView));
        std::vector<std::string> descriptions;
        for (const TDemoDescription& d : DemoDescriptions)
            descriptions.push_back(std::string(d.View) + " | " + d.Text);
        check("description", descriptions,
              "select trim(RDB$RELATION_NAME), RDB$DESCRIPTION from RDB$RELATIONS where RDB$DESCRIPTION is not "
              "null and coalesce(RDB$SYSTEM_FLAG, 0) = 0");
        // Nothing was written, so the transaction is simply rolled back before disconnecting.
        tr.Rollback();
        db.SetConnected(false);
    } catch (const std::exception& e) {
        // Catches what the single checks do not, such as a failed connection or transaction start,
        // so that it too reaches the caller as a difference.
        found.push_back(std::string("The database could not be read back: ") + e.what());
    }
    if (!found.empty() && error) {
        *error = "What was read back differs from what was written:";
        for (const std::string& line : found)
            *error += "\n  " + line;
    }
    return found.empty();
}

// Writes the alias only into an empty list, so a user who has any alias gets none added. The
// result tells whether it was written. Names and values are paired by position and must keep the
// same order.
bool SeedDemoAlias(const std::string& path)
{
    if (!ListAliases().empty())
        return false;
    WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                     {path, "SYSDBA", "WIN1251", "3"});
    return true;
}

// Returns 0 when the demo is ready and 1 when it could not be created, in which case no alias is
// stored.
int EnsureDemoDatabase()
{
    const std::string path = DemoDatabasePath();
    // An existing file is taken as it is, without another check, so changes made to the demo are
    // kept.
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        std::string error;
        if (!CreateDemoDatabase(path, &error)) {
            std::fprintf(stderr, "The demo database could not be created at %s:\n%s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("Demo database created: %s\n", path.c_str());
    }
    // Runs for an existing database as well, so the alias comes back if the list has been emptied
    // since.
    if (SeedDemoAlias(path))
        std::printf("Alias \"Quenvale\" stored for the demo database.\n");
    return 0;
}

} // namespace qv
