-- Written here in the shape of real schemas: procedure and function parameters,
-- package routines and local variables typed by a view's columns, plain and
-- computed, with views built on the view sharing its implicit domains.
create table ACCOUNTS (ID integer not null primary key, OWNER varchar(30), BALANCE numeric(15,2), RATE numeric(5,4));
insert into ACCOUNTS values (1, 'Ann', 1500.00, 0.0200);
insert into ACCOUNTS values (2, 'Boris', 300.00, 0.0100);
commit;
create view ACC_V (ID, OWNER, BALANCE, INTEREST) as select ID, OWNER, BALANCE, BALANCE * RATE from ACCOUNTS;
create view ACC_RICH (ID, INTEREST) as select ID, INTEREST from ACC_V where BALANCE > 1000;
set term ^ ;
create procedure P_OWNER (AN_ID type of column ACC_V.ID) returns (WHO type of column ACC_V.OWNER) as
begin
  select OWNER from ACC_V where ID = :AN_ID into :WHO;
  suspend;
end^
create procedure P_INTEREST returns (TOTAL type of column ACC_V.INTEREST) as
  declare x type of column ACC_RICH.INTEREST;
begin
  select sum(INTEREST) from ACC_RICH into :x;
  TOTAL = x;
  suspend;
end^
create function F_BALANCE (B type of column ACC_V.BALANCE) returns type of column ACC_V.INTEREST as
begin
  return B / 100;
end^
create package PK_ACC as
begin
  function RICHEST returns type of column ACC_RICH.INTEREST;
  procedure OWNERS returns (WHO type of column ACC_V.OWNER);
end^
create package body PK_ACC as
begin
  function RICHEST returns type of column ACC_RICH.INTEREST as
  begin
    return (select max(INTEREST) from ACC_RICH);
  end
  procedure OWNERS returns (WHO type of column ACC_V.OWNER) as
  begin
    for select OWNER from ACC_V into :WHO do suspend;
  end
end^
set term ; ^
