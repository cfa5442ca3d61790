// A tedious (Node.js) client of the engine's TDS listener: a batch, a
// parameterised statement (sp_executesql), a procedure with an output
// parameter and its return status, an error.
// usage: node tedious_client.js PORT PASSWORD
const { Connection, Request, TYPES } = require('tedious');

const [port, password] = process.argv.slice(2);
const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: 'sa', password } },
  options: { port: Number(port), database: 'master', encrypt: false, trustServerCertificate: true },
});

function run(request) {
  return new Promise((resolve) => {
    const rows = [];
    request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    request.callback = (err) => resolve({ err, rows });
  });
}

function batch(sql) {
  return new Promise((resolve) => {
    const rows = [];
    const request = new Request(sql, (err) => resolve({ err, rows }));
    request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    connection.execSqlBatch(request);
  });
}

connection.on('connect', async (err) => {
  if (err) {
    console.log('connect failed', err.message);
    process.exit(1);
  }
  let r = await batch("SELECT 1 AS a, N'苹果' AS b, CAST(2.5 AS decimal(5,2)) AS c");
  console.log('batch', JSON.stringify(r.rows));

  r = await new Promise((resolve) => {
    const rows = [];
    const request = new Request('SELECT @x * 2 AS doubled, @s AS s', (e) => resolve({ e, rows }));
    request.addParameter('x', TYPES.Int, 21);
    request.addParameter('s', TYPES.NVarChar, 'é');
    request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    connection.execSql(request);
  });
  console.log('params', JSON.stringify(r.rows));

  await batch('CREATE PROCEDURE node_p @a int, @b int OUTPUT AS BEGIN SET @b = @a + 1 RETURN 9 END');
  r = await new Promise((resolve) => {
    const out = {};
    const request = new Request('node_p', (e) => resolve({ e, out }));
    request.addParameter('a', TYPES.Int, 41);
    request.addOutputParameter('b', TYPES.Int);
    request.on('returnValue', (name, value) => { out[name] = value; });
    request.on('doneProc', (rowCount, more, returnStatus) => { out.status = returnStatus; });
    connection.callProcedure(request);
  });
  console.log('proc', r.out.b, r.out.status);

  r = await batch('SELECT * FROM no_such_table');
  console.log('error', r.err && r.err.number);
  connection.close();
});
connection.connect();
