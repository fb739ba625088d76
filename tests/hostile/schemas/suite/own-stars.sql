-- Written here in the shape of real schemas: views that read another through
-- *, alias.*, a union of stars, a common table expression and a derived table.
create table A (ID integer, X varchar(10), Y integer);
create table B (ID integer, Z integer);
insert into A values (1, 'one', 5);
insert into A values (2, 'two', -3);
insert into B values (1, 100);
commit;
create view VA as select * from A;
create view VA2 as select va.*, b.Z from VA va left join B b on b.ID = va.ID;
create view VA3 (ID, X, Y) as select * from VA where Y > 0 union select * from VA where Y <= 0;
create view VA4 as with c as (select * from VA) select c.* from c;
create view VA5 as select d.* from (select * from VA) d;
create view VA6 (N, S) as select count(*), sum(Y) from VA;
create view VA7 (ID, X) as select ID, X from VA -- the plain columns
;
