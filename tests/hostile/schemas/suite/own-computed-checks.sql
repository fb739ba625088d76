-- Written here in the shape of real schemas: computed fields that read a view
-- directly and through a view built on it, a CHECK constraint reading a view,
-- a trigger on a view, and procedures reading both.
create table ITEMS (ID integer not null primary key, PRICE numeric(10,2), QTY integer);
insert into ITEMS values (1, 2.50, 4);
insert into ITEMS values (2, 10.00, 1);
commit;
create view ITEM_V (ID, PRICE, QTY, AMOUNT) as select ID, PRICE, QTY, PRICE * QTY from ITEMS;
create view ITEM_SUM (N, TOTAL) as select count(*), sum(AMOUNT) from ITEM_V;
create table BASKET (ID integer, ITEM_ID integer,
  ITEM_AMOUNT computed by ((select AMOUNT from ITEM_V v where v.ID = ITEM_ID)),
  GRAND computed by ((select TOTAL from ITEM_SUM)),
  NOTE varchar(10));
alter table BASKET add constraint CK_BASKET_ITEM check (ITEM_ID is null or ITEM_ID <= (select max(ID) from ITEM_V));
insert into BASKET (ID, ITEM_ID, NOTE) values (1, 1, 'first');
insert into BASKET (ID, ITEM_ID, NOTE) values (2, 2, 'second');
commit;
create table ITEM_LOG (ID integer, AMOUNT numeric(18,2));
set term ^ ;
create trigger ITEM_V_BI for ITEM_V before insert as
begin
  insert into ITEMS (ID, PRICE, QTY) values (new.ID, new.PRICE, new.QTY);
  insert into ITEM_LOG values (new.ID, new.PRICE * new.QTY);
end^
create procedure P_ITEMS returns (ID integer, AMOUNT numeric(18,2), TOTAL numeric(18,2)) as
begin
  for select v.ID, v.AMOUNT, s.TOTAL from ITEM_V v cross join ITEM_SUM s into :ID, :AMOUNT, :TOTAL do
    suspend;
end^
set term ; ^
