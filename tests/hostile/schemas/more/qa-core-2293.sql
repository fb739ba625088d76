-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_2293_test.py at commit 18d00eb1, its database scripts as the test runs them.

create or alter procedure p_v as begin end;
create or alter view v (id) as select 1 id from rdb$database;
commit;

set term ^ ;
create or alter procedure p_v as
    declare x int;
begin
    select id from v into :x;
    select 1 from rdb$database into :x;
end ^
set term ; ^
commit;

set list on;
select d.rdb$depended_on_type, t.rdb$type_name -- according to the ticket text we have to check only these two columns
from rdb$dependencies d
join rdb$types t on
    d.rdb$depended_on_type = t.rdb$type
    and t.rdb$field_name = upper('RDB$OBJECT_TYPE')
where d.rdb$dependent_name = upper('P_V');
