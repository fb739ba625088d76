-- Issue 29, finding 3: columns named by words that Firebird 4 reserves and 3
-- does not, in views built on the altered one.
create table PHONES (ID integer, EXT varchar(10), KIND varchar(10));
insert into PHONES values (1, '123', 'desk');
create view V_PHONES (ID, EXT, KIND) as select ID, EXT, KIND from PHONES;
create view V_PHONES_TOP ("ID", "LOCAL") as select ID, EXT from V_PHONES where ID < 10;
create view V_PHONES_WIN ("WINDOW", "UNBOUNDED", "RDB$GET_CONTEXT") as select KIND, EXT, ID from V_PHONES;
