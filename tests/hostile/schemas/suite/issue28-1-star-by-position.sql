-- Issue 28, reproduction 1: a view selects * from the altered view, whose
-- columns change order.
CREATE TABLE T1 (ID INTEGER, NAME VARCHAR(10));
INSERT INTO T1 VALUES (1, 'one');
CREATE VIEW V1 AS SELECT ID AS VID, NAME FROM T1;
CREATE VIEW TEST AS SELECT * FROM V1;
