-- Written here in the shape of real schemas: Cyrillic, mixed-case and quoted
-- names, names with blanks, reserved words as names, names that start with a
-- digit, "$" or "_", in a UTF8 database.
-- charset: UTF8
create table "Клиенты" ("Ид" integer, "Имя" varchar(20), "order" integer, "Row" integer);
insert into "Клиенты" values (1, 'Анна', 10, 1);
insert into "Клиенты" values (2, 'Борис', 20, 2);
commit;
create view "Вид клиентов" ("Ид", "Имя", "order", "ROW") as select "Ид", "Имя", "order", "Row" from "Клиенты";
create view "вид_итог" ("Ид", "Всего") as select "Ид", "order" + "ROW" from "Вид клиентов";
create view "Select" ("From", "WHERE", "value", "Value") as select "Имя", "Ид", "order", "ROW" from "Вид клиентов";
create view "1ST" ("$X", "_Y", "A#B", "with space") as select "Ид", "Имя", "order", "ROW" from "Вид клиентов";
comment on column "вид_итог"."Всего" is 'Сумма заказа и строки';
comment on view "Вид клиентов" is 'Клиенты с заказами';
grant select on "вид_итог" to "Пользователь" with grant option;
grant select on "Select" to "lower case user";
set term ^ ;
create procedure "Отчёт" returns ("Сумма" type of column "вид_итог"."Всего") as
begin
  for select "Всего" from "вид_итог" into :"Сумма" do suspend;
end^
set term ; ^
