-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_4622_test.py at commit 18d00eb1, its database scripts as the test runs them.

set term ^;
execute block as
begin
    execute statement 'drop trigger v_test_bu';
when any do begin end
end
^
set term ;^
commit;

create or alter view v_test as select 1 id from rdb$database;
commit;
-------------------------------------------------------------
recreate table test (
    id integer not null,
    a integer,
    b integer,
    constraint pk_test primary key (id)
);
commit;
insert into test values(1, 100, 200);
commit;

create or alter view v_test as
select id, a, b from test;
commit;

set term ^;
create or alter trigger v_test_bu for v_test
active before update position 0
as
begin
    -- Confirmed on WI-T3.0.0.31374 Firebird 3.0 Beta 1:
    -- Statement failed, SQLSTATE = HY000
    -- invalid request BLR at offset 51
    -- -undefined variable number
    update or insert into test ( id , a , b)
    values ( iif( mod( new.id,2)=0, -new.id, new.id ), new.a, new.b)
    matching( id );
end
^
set term ;^
commit;
