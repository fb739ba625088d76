-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/functional/view/create/test_07.py at commit 18d00eb1, its database scripts as the test runs them.

CREATE TABLE tb(id INT);

CREATE VIEW test (id) AS SELECT id FROM tb WHERE id<10 WITH CHECK OPTION;
INSERT INTO test VALUES(2);
COMMIT;
SELECT * FROM test;
