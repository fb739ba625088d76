-- Written here in the shape of real schemas: a table whose computed field
-- counts the rows of a view that reads the table's plain columns (no cycle:
-- the view does not read the computed field), and a view built on that view.
create table T (ID integer, A integer);
insert into T values (1, 10);
insert into T values (2, 20);
commit;
create view V (ID, A) as select ID, A from T;
commit;
alter table T add N computed by ((select count(*) from V));
create view V2 (ID, A) as select ID, A from V where A > 10;
