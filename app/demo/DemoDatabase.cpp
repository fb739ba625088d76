/*
 * Builds a sample Firebird database by feeding a generated SQL script to the isql-fb command-line
 * tool, then registers it as a connection alias. EnsureDemoDatabase drives the rest: it takes the
 * path, creates the database only when no file is there, and then tries the alias whether or not
 * the file is new. The file's existence is the only record that creation succeeded, so a failed
 * run must not leave one behind. The path depends on the Qt application name, which has to be set
 * before the first call.
 */
#include "app/demo/DemoDatabase.h"

#include "connection/pKDXDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace qv {

namespace {

// isql script after CREATE DATABASE. The client speaks UTF-8, the database
// stores WIN1251; the Cyrillic texts are converted on the way in.
const char* const DemoScript = R"SQL(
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

INSERT INTO CUSTOMERS VALUES (1, 'ООО «Ромашка»', 'Москва', 1);
INSERT INTO CUSTOMERS VALUES (2, 'Acme Trading', 'London', 1);
INSERT INTO CUSTOMERS VALUES (3, 'Северный ветер', 'Санкт-Петербург', 1);
INSERT INTO CUSTOMERS VALUES (4, 'Blue Harbour Ltd', 'Dublin', 0);
INSERT INTO CUSTOMERS VALUES (5, 'ИП Соколов', 'Москва', 1);
INSERT INTO ORDERS VALUES (1, 1, '2024-01-15', 1250.00);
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

CREATE VIEW "Клиенты Москвы" (ID, NAME) AS
  SELECT ID, NAME FROM ACTIVE_CUSTOMERS WHERE CITY = 'Москва';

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

COMMENT ON VIEW ACTIVE_CUSTOMERS IS 'Customers that still buy from us. Активные клиенты.';
COMMENT ON VIEW CUSTOMER_TOTALS IS 'Order count and turnover per active customer.';
COMMENT ON VIEW "Клиенты Москвы" IS 'Активные клиенты из Москвы.';
COMMIT;
)SQL";

// Makes an SQL string literal by doubling each single quote: /home/o'neil/demo.fdb becomes
// '/home/o''neil/demo.fdb'. Otherwise a quote in the path would end the literal early inside
// CREATE DATABASE.
std::string QuoteLiteral(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

} // namespace

std::string DemoDatabasePath()
{
    // AppDataLocation includes the application name, so a program that sets a different name gets
    // a different folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath("demo.fdb").toStdString();
}

// Expects that path holds no file yet: a failure after the tool has started ends in removing
// whatever file is at path. The call blocks until isql-fb exits.
bool CreateDemoDatabase(const std::string& path, std::string* error)
{
    // CREATE DATABASE makes the file but not the folders above it.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    // The dialect and the connection character set come before CREATE DATABASE because they apply
    // from that statement on. Double-quoted view names such as "Orders by city" are identifiers
    // only in dialect 3.
    const std::string script = "SET SQL DIALECT 3;\nSET NAMES UTF8;\nCREATE DATABASE " + QuoteLiteral(path) +
                               " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n" + DemoScript;
    QProcess isql;
    // Puts the tool's error stream into the same output that is tested and handed back below.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // With -b isql stops at the first error instead of running the rest of the script on a
    // half-built database.
    isql.start("isql-fb", {"-q", "-b", "-user", "SYSDBA"});
    if (!isql.waitForStarted()) {
        if (error)
            *error = "isql-fb could not be started";
        return false;
    }
    isql.write(script.data(), static_cast<qint64>(script.size()));
    // End of input is what tells isql that the script is over, as the script has no EXIT. Without
    // it the wait below, which has no time limit, would not return.
    isql.closeWriteChannel();
    isql.waitForFinished(-1);
    const QByteArray output = isql.readAll();
    // A script that runs through prints nothing, so output of any kind counts as failure, even
    // with exit code 0.
    const bool ok = isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0 && output.trimmed().isEmpty();
    if (!ok) {
        if (error)
            *error = output.toStdString();
        // EnsureDemoDatabase tests only for existence, so a partial file left here would be taken
        // for a finished database on the next run.
        QFile::remove(QString::fromStdString(path));
    }
    return ok;
}

bool SeedDemoAlias(const std::string& path)
{
    if (!ListAliases().empty())
        return false;
    // Keep both lists in the same order. The character set and dialect repeat those the creation
    // script uses, WIN1251 and 3.
    WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                     {path, "SYSDBA", "WIN1251", "3"});
    return true;
}

// Only a failed creation gives 1; an alias that was not stored because others exist still gives 0.
int EnsureDemoDatabase()
{
    const std::string path = DemoDatabasePath();
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        std::string error;
        if (!CreateDemoDatabase(path, &error)) {
            std::fprintf(stderr, "The demo database could not be created at %s:\n%s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("Demo database created: %s\n", path.c_str());
    }
    // Runs for an existing file too, so a user whose alias list has become empty gets the alias
    // again.
    if (SeedDemoAlias(path))
        std::printf("Alias \"Quenvale\" stored for the demo database.\n");
    return 0;
}

} // namespace qv
