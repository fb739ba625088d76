-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_5393_test.py at commit 18d00eb1, its database scripts as the test runs them.

set bail on;
set echo on;
set term ^;
recreate global temporary table test (id int primary key using index test_pk, col int) on commit delete rows
--recreate table test (id int primary key using index test_pk, col int)
^
-- view1, must contain a subquery:
create or alter view v_test1 (id1, id2, col1, col2, dummy) as
select t1.id, t2.id, t1.col, t2.col, (select 1 from rdb$database)
from test t1
join test t2 on t1.col = t2.id
^

-- view2, must contain a subquery:
create or alter view v_test2 (id1, id2, col1, col2, dummy) as
select ta.id, tb.id, ta.col, tb.col, (select 1 from rdb$database)
from test ta
join test tb on ta.col = tb.id
^

-- empty triggers to make both views updatable:
create or alter trigger trg_vtest1_bu for v_test1 before update as
begin
end
^
create or alter trigger trg_vtest2_bu for v_test2 before update as
begin
end
^

create procedure sp_insert_rows( a_rows_cnt int ) as
    declare i int = 0;
begin
    while ( i < a_rows_cnt ) do
    begin
        insert into test(id, col) values(:i, :i);
        i = i + 1;
    end
end
^

create procedure sp_upd_using_primary_key_field as
begin

    for select id1 from v_test1 as cursor c do
    begin
        -- ####################################
        -- "Both updates utilize the primary key index for table T1. So far so good."
        -- ####################################
        update v_test1 x set x.col1 = 1
        where x.id1 = c.id1; ------------------ u s i n g   t a b l e s    P K

        update v_test2 y set y.col1 = 1
        where y.id1 = c.id1;

        -- execute statement ('update v_test2 set col1 = 1 where id1 = ?') (c.id1);

    end
end
^

create procedure sp_upd_using_current_of_cursor as
begin
  for select id1 from v_test1 as cursor c do
  begin

    -- first update is not reported in the plan because it's based on the same cursor as the select itself
    update v_test1 u set u.col1 = 1
    where current of c; ------------------ u s i n g    c u r r e n t   o f

    -- ######################################################
    -- "... second update is unable to utilize the primary key index for table T1 anymore"
    -- ######################################################
    -- In the production database, this issue is causing 100x degradation in execution time.
    update v_test2 v set v.col1 = 1
    where v.id1 = c.id1;

    -- execute statement ('update v_test2 set col1 = 1 where id1 = ?') (c.id1);

  end
end
^
set term ;^
commit;
