-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_6233_test.py at commit 18d00eb1, its database scripts as the test runs them.

set bail on;
create or alter procedure p1 as begin end;
create or alter function f1 returns integer as begin end;
commit;

set term ^;
create or alter view v1 as
  select 1 as n from rdb$database
^

create or alter function f1 returns integer as
  declare ret integer;
begin
  select n from v1 into ret;
  return ret;
end
^

create or alter procedure p1 returns (ret integer) as
begin
  select n from v1 into ret;
end
^
set term ;^
commit;
