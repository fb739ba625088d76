-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_2427_test.py at commit 18d00eb1, its database scripts as the test runs them.

create view v1 (n) as select 'ABC' from rdb$database;
create view v3 (n) as select substring(lower(n) from 1) from v1;
create view newv (n) as select 'XYZ' from rdb$database;
alter view v3 (n) as select substring(lower(n) from 1) from newv;
drop view v1;
