-- Written here in the shape of real schemas: SQL SECURITY DEFINER routines,
-- a trigger and a table reading views (Firebird 4 and later).
-- server: 4
create table SECRETS (ID integer, CODE varchar(10));
insert into SECRETS values (1, 'x1');
commit;
create view SECRET_V (ID, CODE) as select ID, CODE from SECRETS;
create view SECRET_IDS (ID) as select ID from SECRET_V;
create table AUDIT_T (ID integer, N computed by ((select count(*) from SECRET_IDS))) sql security definer;
set term ^ ;
create procedure P_SECRET returns (N integer) sql security definer as
begin
  select count(*) from SECRET_V into :N;
  suspend;
end^
create function F_SECRET returns integer sql security invoker as
begin
  return (select max(ID) from SECRET_IDS);
end^
create trigger SECRET_V_BI for SECRET_V before insert sql security definer as
begin
  insert into SECRETS values (new.ID, new.CODE);
end^
set term ; ^
