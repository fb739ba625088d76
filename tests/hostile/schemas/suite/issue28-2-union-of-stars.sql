-- Issue 28, reproduction 2: a union of stars over a view that gains a column.
create table t1 (n integer);
insert into t1 values (1);
insert into t1 values (2);
create view v1 as select a.* from t1 a where a.rdb$db_key = (select b.rdb$db_key from t1 b where n = 1);
create view v2 as select * from v1 union all select * from v1;
