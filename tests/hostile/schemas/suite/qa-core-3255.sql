-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_3255_test.py at commit 18d00eb1, its database scripts as the test runs them.

SET TERM !;
create table t1 (
  n1 integer
)!

create view v1 (x, n1) as
  select 'a', n1
    from t1
group by 1, n1!

insert into t1 values (1)!
insert into t1 values (1)!
insert into t1 values (2)!
insert into t1 values (2)!
insert into t1 values (3)!

commit!

create or alter procedure p1 returns (x varchar(1), n1 integer)
as
begin
  for select x, n1 from v1 into x, n1 do
      suspend;
end!

create or alter procedure p2 returns (x varchar(1), n1 integer)
as
begin
  for select n1 from t1 into n1 do
  begin
  end

  for select n1, x from v1 into n1, x do
      suspend;
end!

commit!
SET TERM ;!
