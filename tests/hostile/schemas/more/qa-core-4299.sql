-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_4299_test.py at commit 18d00eb1, its database scripts as the test runs them.

-- Source description found here:
-- http://stackoverflow.com/questions/20505769/inappropriate-self-reference-of-column-when-using-with-check-option-in-fireb
create or alter view foo as select current_date dt from rdb$database;
commit;

recreate table bar(dt date);
commit;
insert into bar(dt) values ('28.03.2011');
commit;

create or alter view foo as
select * from bar
where extract(year from bar.dt) = '2011'
with check option
;
