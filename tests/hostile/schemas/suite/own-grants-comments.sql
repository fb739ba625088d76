-- Written here in the shape of real schemas: a chain of views with grants
-- WITH GRANT OPTION (to users, a role, a procedure, a view), a column-limited
-- grant, a grant by another grantor, descriptions of views and of their columns.
create table STAFF (ID integer not null primary key, NAME varchar(30), DEPT char(3), SALARY numeric(12,2), HIRED date);
insert into STAFF values (1, 'Ann', 'A01', 4200.00, '2019-03-01');
insert into STAFF values (2, 'Boris', 'A01', 6100.50, '2020-07-15');
insert into STAFF values (3, 'Chen', 'B02', 5300.00, '2021-01-04');
commit;
create view STAFF_V (ID, NAME, DEPT, SALARY) as select ID, NAME, DEPT, SALARY from STAFF;
create view STAFF_PAY (ID, PAY, BAND) as
  select ID, SALARY * 12, case when SALARY > 5000 then 'high' else 'low' end from STAFF_V;
create view DEPT_PAY (DEPT, TOTAL, HEADS) as
  select s.DEPT, sum(p.PAY), count(*) from STAFF_V s join STAFF_PAY p on p.ID = s.ID group by s.DEPT;
commit;
comment on view STAFF_V is 'Everyone on the payroll';
comment on column STAFF_V.SALARY is 'Monthly, gross';
comment on column STAFF_PAY.PAY is 'Yearly, gross';
comment on column STAFF_PAY.BAND is 'high above 5000 a month';
comment on view DEPT_PAY is 'Totals per department';
comment on column DEPT_PAY.TOTAL is 'Sum of yearly pay';
create role AUDITOR;
set term ^ ;
create procedure P_PAYROLL returns (TOTAL numeric(18,2)) as
begin
  select sum(PAY) from STAFF_PAY into :TOTAL;
  suspend;
end^
create trigger STAFF_V_BU for STAFF_V before update as
begin
  update STAFF set NAME = new.NAME where ID = old.ID;
end^
set term ; ^
commit;
grant select on STAFF to view STAFF_V;
grant select on STAFF_V to ALICE with grant option;
grant select on STAFF_PAY to BOB with grant option;
grant update (NAME) on STAFF_V to CAROL with grant option;
grant select on DEPT_PAY to PUBLIC;
grant select on DEPT_PAY to AUDITOR with grant option;
grant select on STAFF_PAY to procedure P_PAYROLL;
grant execute on procedure P_PAYROLL to ALICE with grant option;
grant select on STAFF_V to DAVE granted by ALICE;
grant references (ID) on STAFF_PAY to EVE;
