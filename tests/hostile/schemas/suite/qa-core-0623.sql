-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_0623_test.py at commit 18d00eb1, its database scripts as the test runs them.

create table p1 (
  x_p1 numeric(10,0),
  f_entrada date
);

create view vp1 (
  x_p1,
  f_entrada
) as
select x_p1, f_entrada from p1;

create table p2 (
  x_p2 numeric(10,0),
  p1_x_p1 numeric(10,0),
  n_one numeric(10,0),
  n_two numeric(10,0)
);

create view vp2 (
  p1_x_p1,
  n_one,
  n_two
) as
select p1_x_p1, sum(n_one), sum(n_two)
from p2 group by p1_x_p1;

create view vvp1 (
  p1_x_p1,
  f_entrada,
  n_one,
  n_two
) as
select p1.x_p1, p1.f_entrada, p2.n_one, p2.n_two
from vp1 p1 left join vp2 p2 on p1.x_p1=p2.p1_x_p1;
commit;

insert into p1 values (1,'07/10/2001');
insert into p1 values (2,'07/13/2001');
insert into p1 values (3,'08/12/2001');

insert into p2 values (1,1,0,1);
insert into p2 values (2,2,1,0);
insert into p2 values (3,1,0,1);
commit;

select * from vvp1;
select * from vvp1 order by f_entrada;

insert into p1 values (4,'08/10/2001');
insert into p2 values (4,2,0,1);
insert into p2 values (5,2,1,1);
commit;
select * from vvp1;
select * from vvp1 order by f_entrada;
