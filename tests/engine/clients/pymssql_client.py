"""A pymssql client of the engine's TDS listener: a table, parameters,
a transaction, a procedure with an output parameter, an error.
usage: pymssql_client.py PORT PASSWORD"""
import decimal
import sys

import pymssql

port, password = int(sys.argv[1]), sys.argv[2]
conn = pymssql.connect(server="127.0.0.1", port=port, user="sa", password=password,
                       database="master", tds_version="7.3")
cur = conn.cursor()
cur.execute("CREATE TABLE py_items (id int, name nvarchar(20), price decimal(10,2))")
cur.execute("INSERT INTO py_items VALUES (%d, %s, %s)", (1, "苹果", decimal.Decimal("2.50")))
cur.execute("INSERT INTO py_items VALUES (%d, %s, %s)", (2, "pear", None))
conn.commit()
cur.execute("SELECT id, name, price FROM py_items WHERE id >= %d ORDER BY id", (1,))
for row in cur.fetchall():
    print("row", row[0], row[1], row[2])
cur.execute("CREATE PROCEDURE py_double @a int, @b int OUTPUT AS BEGIN SET @b = @a * 2 RETURN 7 END")
conn.commit()
print("callproc", cur.callproc("py_double", (21, pymssql.output(int)))[1])
try:
    cur.execute("SELECT * FROM no_such_table")
except pymssql.Error as e:
    print("error", e.args[0])
conn.close()
