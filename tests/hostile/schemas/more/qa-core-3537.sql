-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_3537_test.py at commit 18d00eb1, its database scripts as the test runs them.

set bail on;
set echo on;
create or alter procedure sp_fill_fix_tab as begin end;
create or alter procedure sp_fill_gtt_del_rows as begin end;
create or alter procedure sp_fill_gtt_sav_rows as begin end;

recreate view v_field_len as
select rf.rdb$relation_name as rel_name, f.rdb$field_length as fld_len
from rdb$relation_fields rf
join rdb$fields f on rf.rdb$field_source = f.rdb$field_name
;

recreate table t_fix_tab(
  s1 varchar(50)
  -- unique using index t_fix_tab_s1
);

recreate global temporary table t_gtt_del_rows(
  s1 varchar(50)
  -- unique using index t_gtt_del_rows_s1
) on commit DELETE rows;

recreate global temporary table t_gtt_sav_rows(
  s1 varchar(50)
  -- unique using index t_gtt_sav_rows_s1
) on commit PRESERVE rows;

commit;

set term ^;
create or alter procedure sp_fill_fix_tab(a_rows int) as
    declare k int;
    declare w int;
begin
    k=a_rows;
    select v.fld_len from v_field_len v where v.rel_name=upper('t_fix_tab') into w;
    while(k>0) do
    begin
        insert into t_fix_tab(s1) values( rpad('', :w, uuid_to_char(gen_uuid()) ) );
        if (mod(k-1, 5000) = 0) then
            rdb$set_context('USER_SESSION','DBG_FILL_FIX_TAB',a_rows - k); -- to be watched in the trace log (4DEBUG)
        k = k - 1;
    end
end
^
create or alter procedure sp_fill_gtt_del_rows(a_rows int) as
    declare k int;
    declare w int;
begin
    k=a_rows;
    select v.fld_len from v_field_len v where v.rel_name=upper('t_gtt_del_rows') into w;
    while(k>0) do
    begin
        insert into t_gtt_del_rows(s1) values( rpad('', :w, uuid_to_char(gen_uuid()) ) );
        if (mod(k-1, 5000) = 0) then
            rdb$set_context('USER_SESSION','DBG_FILL_GTT_DEL',a_rows - k); -- to be watched in the trace log (4DEBUG)
        k = k - 1;
    end
    rdb$set_context('USER_SESSION','DBG_FILL_GTT_DEL',a_rows);
end
^
create or alter procedure sp_fill_gtt_sav_rows(a_rows int) as
    declare k int;
    declare w int;
begin
    k=a_rows;
    select v.fld_len from v_field_len v where v.rel_name=upper('t_gtt_sav_rows') into w;
    while(k>0) do
    begin
        insert into t_gtt_sav_rows(s1) values( rpad('', :w, uuid_to_char(gen_uuid()) ) );
        if (mod(k-1, 5000) = 0) then
            rdb$set_context('USER_SESSION','DBG_FILL_GTT_SAV',a_rows - k); -- to be watched in the trace log (4DEBUG)
        k = k - 1;
    end
    rdb$set_context('USER_SESSION','DBG_FILL_GTT_SAV',a_rows);
end
^
set term ;^
commit;
