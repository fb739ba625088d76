-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_0203_test.py at commit 18d00eb1, its database scripts as the test runs them.

set bail on;
recreate table test(x int, y int);
commit;

insert into test(x,y) select rand()*100, rand()*10000 from rdb$types,rdb$types rows 10000;
commit;

create index test_x_asc on test(x);
create descending index test_x_desc on test(x);

create index test_y_x on test(y, x);
create index test_x_y on test(x, y);

create index test_sum_x_y on test computed by (x+y);
create descending index test_sub_x_y on test computed by (x-y);

commit;

recreate view v_test1 as select * from test t where x = 0 plan (t natural);
recreate view v_test2 as select * from test t where x = 0;
recreate view v_test3 as select * from test t where x = 0 plan (t index(test_x_desc));
recreate view v_test4 as select * from v_test3;
commit;
