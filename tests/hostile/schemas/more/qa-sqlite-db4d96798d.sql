-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/functional/sqlite/test_db4d96798d.py at commit 18d00eb1, its database scripts as the test runs them.

set list on;
create table t1(x int);
insert into t1 values(5);
create view v1 as select x*2 y from t1;
create view v2 as select * from v1 union all select * from v1;
create view v4 as select * from v2 union all select * from v2;

set count on;
select * from v4 rows 3;
