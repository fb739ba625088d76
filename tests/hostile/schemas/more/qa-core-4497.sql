-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_4497_test.py at commit 18d00eb1, its database scripts as the test runs them.

create or alter procedure sp_test as begin end;
create or alter procedure z_pget as begin end;
commit;

create or alter view z_vdbg as select 1 as not_handled_agent_id from rdb$database;
commit;

recreate global temporary table z_gtt(id int, agent_id int) on commit delete rows;
recreate table z_doc(id int, agent_id int);
commit;

insert into z_doc(id, agent_id) values (101, 7);
commit;

set term ^;
create or alter procedure z_pget
returns (
    clo_doc_id int,
    clo_agent_id int)
as
begin

    delete from z_gtt;
    insert into z_gtt select * from z_doc;

    for
        select f.id, f.agent_id
        from z_gtt f
        order by f.id
        into clo_doc_id, clo_agent_id
    do
        suspend;
end
^

create or alter procedure sp_test returns( doc_for_handling int, agent_for_handling int )
as
  declare v_agent_id int;
begin
    for
        select p.clo_doc_id, p.clo_agent_id from z_pget p
        into doc_for_handling, v_agent_id
    do begin
        agent_for_handling = null;
        if ( NOT exists(
                 select *
                 from z_vdbg v
                 where v.not_handled_agent_id =
                 (select h.agent_id
                               from z_doc h
                               where h.id= :doc_for_handling
                               )
                       )

           ) then
        begin
           agent_for_handling = v_agent_id;
        end
        suspend;
    end
end
^
set term ;^
commit;
