-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_2061_test.py at commit 18d00eb1, its database scripts as the test runs them.

create or alter view v as select * from rdb$database where 1 = 0 with check option;
alter view v as select * from rdb$database where 1 = 1 with check option;
