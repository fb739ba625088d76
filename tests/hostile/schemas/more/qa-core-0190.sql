-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_0190_test.py at commit 18d00eb1, its database scripts as the test runs them.

create table a (id integer);

create view v1 (vid) as
select id from a
union all
select id from a;

create exception exa 'foo!..';
create exception exb 'bar!..';
commit;

set term ^;
create trigger tv1 for v1 active before update as
begin
    if (new.vid = 0) then
        exception exa;
    else
        exception exb;
end
^
set term ;^
commit;
