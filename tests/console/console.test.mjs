// The web console in a real browser: Debian's chromium driven by
// playwright-core against the built tillbase-server on a home of its own.
// Clients connect over the real wire protocol; the directory server and
// the SQL Server list's responders are stand-ins on loopback (they are
// outside the system).
//
//   node tests/console/console.test.mjs <path of tillbase-server>
//
// Exits 77 (skipped) when chromium or playwright-core is missing
// (scripts/install-deps.sh installs both).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import dgram from 'node:dgram';

const CHROMIUM = '/usr/bin/chromium';
const server = process.argv[2] || process.env.TILLBASE_SERVER;

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.log('SKIP: playwright-core is not installed (npm install in tests/console)');
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is missing (apt-get install chromium)`);
  process.exit(77);
}
if (!server || !fs.existsSync(server)) {
  console.error('usage: node console.test.mjs <path of tillbase-server>');
  process.exit(2);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tillbase-console-'));
const CONFIRM_EXIT =
  '中间件服务器仍然被其它用户连接使用，是否强制推出？\n(如果强制退出，则其它用户则不能使用！)';

// ---- the server ---------------------------------------------------------------

// Starts tillbase-server on a fresh home with the given CONFIG.INI text.
async function startServer(name, configIni) {
  const dir = path.join(root, name);
  const home = path.join(dir, 'home');
  const run = path.join(dir, 'run');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(run, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(home, 'CONFIG.INI'), configIni.replace(/\n/g, '\r\n'));
  const proc = spawn(server, ['--home', home, '--listen', '127.0.0.1:0'], {
    env: {
      PATH: process.env.PATH,
      XDG_RUNTIME_DIR: run,
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_DATA_HOME: path.join(dir, 'data'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(proc, 'exit');
  let stdout = '';
  const port = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    exited.then(() => reject(new Error(`the server ended at start: ${stderr}`)));
  });
  return {
    proc, dir, home, port, exited,
    base: `http://127.0.0.1:${port}`,
    stderr: () => stderr,
    stop() { if (proc.exitCode === null) proc.kill('SIGTERM'); },
  };
}

// One request, with the headers given (Host included).
function request(port, method, target, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

// A client of the wire protocol: one session object.
async function newSession(port) {
  const created = await request(port, 'POST', '/v1/objects', {
    headers: { 'Content-Type': 'application/json' },
    body: { class: 'TillcoreServer.CoTillbaseServer' },
  });
  assert.equal(created.status, 201, created.text);
  const id = JSON.parse(created.text).id;
  return {
    call: async (method, params) => {
      const r = await request(port, 'POST', `/v1/objects/${id}`, {
        headers: { 'Content-Type': 'application/json' },
        body: { method, params },
      });
      assert.equal(r.status, 200, r.text);
      return JSON.parse(r.text);
    },
    release: () => request(port, 'DELETE', `/v1/objects/${id}`),
  };
}

// CONFIG.INI as sections of keys (upper-cased names), read from the ANSI
// code page.
function readIni(home) {
  const text = new TextDecoder('gbk').decode(fs.readFileSync(path.join(home, 'CONFIG.INI')));
  const out = {};
  let section = null;
  for (const line of text.split(/\r?\n/)) {
    const header = /^\s*\[(.*)\]\s*$/.exec(line);
    if (header) { section = out[header[1].toUpperCase()] ??= {}; continue; }
    const eq = line.indexOf('=');
    if (section && eq > 0) section[line.slice(0, eq).trim().toUpperCase()] = line.slice(eq + 1);
  }
  return out;
}

// ---- stand-ins for what is outside the system ----------------------------------

// The directory server: answers every request with "{@OK}".
const directoryRequests = [];
const directory = net.createServer((socket) => {
  socket.once('data', (data) => {
    directoryRequests.push(Buffer.from(data));
    socket.write('{@OK}');
  });
  socket.on('error', () => {});
});
// A SQL Server resolution responder: one SVR_RESP with three instances.
const browser = dgram.createSocket('udp4');
browser.on('message', (msg, peer) => {
  if (msg[0] !== 0x02 && msg[0] !== 0x03) return;
  const data = Buffer.from(
    'ServerName;SQLBOX;InstanceName;MSSQLSERVER;IsClustered;No;Version;8.00.194;tcp;1433;;' +
    'ServerName;(local);InstanceName;MSSQLSERVER;IsClustered;No;Version;8.00.194;tcp;1433;;' +
    'ServerName;sqlbox;InstanceName;MSSQLSERVER;IsClustered;No;Version;8.00.194;tcp;1433;;' +
    'ServerName;SQLBOX;InstanceName;SHOP;IsClustered;No;Version;8.00.194;tcp;1434;;', 'latin1');
  const head = Buffer.from([0x05, data.length & 0xff, data.length >> 8]);
  browser.send(Buffer.concat([head, data]), peer.port, peer.address);
});

// ---- the browser -----------------------------------------------------------------

let context;
let main;  // the server most tests share; the exit test ends it

before(async () => {
  directory.listen(0, '127.0.0.1');
  await once(directory, 'listening');
  browser.bind(0, '127.0.0.1');
  await once(browser, 'listening');
  main = await startServer('main', [
    '[SERVER]',
    `DIRECTORYPORT=${directory.address().port}`,
    '[CONSOLE]',
    'ServerListTargets=127.0.0.1',
    `ServerListPort=${browser.address().port}`,
    '',
  ].join('\n'));
  context = await chromium.launchPersistentContext(path.join(root, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (context) await context.close();
  main?.stop();
  directory.close();
  browser.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function openConsole(base) {
  const page = await context.newPage();
  await page.goto(`${base}/console/`);
  await page.locator('#CoolTrayIcon1').waitFor({ state: 'visible' });
  return page;
}

async function showWindow(page) {
  if (await page.locator('#frmMain').isHidden()) await page.click('#acRetoreDisplay');
  await page.locator('#frmMain').waitFor({ state: 'visible' });
}

// The rows of the connection list: name, address, login time, count.
const gridRows = (page) => page.$$eval('#grdConnectList tbody tr', (trs) =>
  trs.map((tr) => [...tr.cells].map((td) => td.textContent)));

async function waitForRows(page, expected) {
  await page.waitForFunction((want) => {
    const got = [...document.querySelectorAll('#grdConnectList tbody tr')].map((tr) =>
      [tr.cells[0].textContent, tr.cells[1].textContent, tr.cells[3].textContent]);
    return JSON.stringify(got) === JSON.stringify(want);
  }, expected, { timeout: 10000 });
}

async function openMenu(page, item) {
  await page.click('#mnuSettings');
  await page.locator('#mnuSettingsItems').getByRole('menuitem', { name: item }).click();
}

// ---- the scenarios -----------------------------------------------------------------

test('the connection list follows real clients without a reload', async () => {
  const page = await openConsole(main.base);
  assert.equal(await page.title(), 'KeppaPOS服务器');
  await page.evaluate(() => { window.sameDocument = true; });
  // The window starts hidden: the console is collapsed to its tray.
  assert.ok(await page.locator('#frmMain').isHidden());
  assert.ok(await page.locator('#acShinkToTrayIcon').isHidden());
  assert.equal(await page.locator('#trayIcon').getAttribute('title'), '5.5');
  await showWindow(page);
  assert.ok(await page.locator('#acRetoreDisplay').isHidden());
  assert.equal(await page.textContent('#lblVersionInfo'), '5.5');
  assert.match(await page.textContent('#Label3'), /^\d+\.\d+\.\d+\.\d+$/);
  assert.ok(await page.locator('#lblRemoteState').isHidden());  // no AUTOCONNECT
  const headings = await page.$$eval('#grdConnectList th', (ths) =>
    ths.map((th) => [th.textContent, th.checkVisibility()]));
  assert.deepEqual(headings.slice(0, 3), [['机器名', true], ['IP地址', true], ['登录时间', true]]);
  assert.equal(headings[3][1], false);  // the count column is hidden
  assert.deepEqual(await page.$$eval('#mnuSettingsItems > *', (items) =>
    items.map((i) => (i.tagName === 'BUTTON' ? i.textContent.replace('Ctrl+O', '') : '-'))),
  ['设置数据库连接参数...', '设置远程连接参数...', 'SQL Server连接超时设置(O)...', '-', '缩为图标',
    '-', '退出系统']);

  const a1 = await newSession(main.port);
  const a2 = await newSession(main.port);
  const b = await newSession(main.port);
  await a1.call('ConnectDB', ['POS-A', '10.1.0.1']);
  await waitForRows(page, [['POS-A', '10.1.0.1', '1']]);
  await a2.call('ConnectDB', ['POS-A', '10.1.0.1']);
  await waitForRows(page, [['POS-A', '10.1.0.1', '2']]);
  await b.call('ConnectDB', ['POS-B', '10.1.0.2']);
  await waitForRows(page, [['POS-A', '10.1.0.1', '2'], ['POS-B', '10.1.0.2', '1']]);
  for (const row of await gridRows(page)) assert.match(row[2], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);

  await a1.call('DisConnect', ['guid-1', 'POS-A', '10.1.0.1']);
  await waitForRows(page, [['POS-A', '10.1.0.1', '1'], ['POS-B', '10.1.0.2', '1']]);
  await a2.call('DisConnect', ['guid-2', 'POS-A', '10.1.0.1']);
  await waitForRows(page, [['POS-B', '10.1.0.2', '1']]);
  await b.call('DisConnect', ['guid-3', 'POS-B', '10.1.0.2']);
  await waitForRows(page, []);
  assert.equal(await page.textContent('#lblCurrentCount'), '0');
  for (const s of [a1, a2, b]) await s.release();

  assert.equal(await page.evaluate(() => window.sameDocument), true);
  // Shrinking to the tray collapses every open console.
  await page.click('#mnuSettings');
  await page.click('#mniShinkToTrayIcon');
  await page.locator('#frmMain').waitFor({ state: 'hidden' });
  await page.close();
});

test('requests from elsewhere are refused', async () => {
  const post = (headers) => request(main.port, 'POST', '/console/api/action', {
    headers: { 'Content-Type': 'application/json', ...headers },
    body: { action: 'acExit' },
  });
  // No console header: what a form of another site would send.
  assert.equal((await post({})).status, 403);
  assert.equal((await post({ 'X-Tillbase-Console': '1', Origin: 'http://evil.example' })).status,
    403);
  // A page whose name was rebound to this machine.
  const rebound = await request(main.port, 'GET', '/console/api/state',
    { headers: { Host: `evil.example:${main.port}` } });
  assert.equal(rebound.status, 403);
  const page = await request(main.port, 'GET', '/console/');
  assert.match(page.headers['content-security-policy'], /frame-ancestors 'none'/);
});

test('the settings pages check their input and store it in CONFIG.INI', async () => {
  const page = await openConsole(main.base);
  await showWindow(page);

  // TfrmDBConnection: nothing stored is not "True", so the SQL Server login;
  // the Windows login disables the login fields.
  await openMenu(page, '设置数据库连接参数...');
  const db = page.locator('#frmDBConnection');
  await db.waitFor({ state: 'visible' });
  assert.ok(await db.locator('#rdoSQLServer').isChecked());
  assert.ok(await db.locator('#edtLoginUser').isEnabled());
  await db.locator('#rdoWindows').check();
  assert.ok(await db.locator('#edtLoginUser').isDisabled());
  assert.ok(await db.locator('#edtPassword').isDisabled());
  // The server list: cancelled, it empties the server name field.
  await db.locator('#cbServerList').fill('OLDBOX');
  await db.locator('#sbtnLoadServerList').click();
  const list = page.locator('#frmServerList');
  await list.waitFor({ state: 'visible' });
  await list.locator('#btnCancel').click();
  await list.waitFor({ state: 'hidden' });
  assert.equal(await db.locator('#cbServerList').inputValue(), '');
  // "(local)" and a second spelling of a name are left out.
  await db.locator('#sbtnLoadServerList').click();
  await list.waitFor({ state: 'visible' });
  assert.deepEqual(await list.locator('#lbServerList option').allTextContents(),
    ['SQLBOX', 'SQLBOX\\SHOP']);
  await list.locator('#btnOk').click();  // nothing selected
  await page.locator('#msgBox').getByText('请选择一个活动的服务器！').waitFor();
  await page.locator('#msgBox button').click();
  await list.locator('#lbServerList').selectOption('SQLBOX\\SHOP');
  await list.locator('#btnOk').click();
  await list.waitFor({ state: 'hidden' });
  assert.equal(await db.locator('#cbServerList').inputValue(), 'SQLBOX\\SHOP');
  await db.locator('#rdoSQLServer').check();
  await db.locator('#edtLoginUser').fill(' sa ');
  await db.locator('#edtPassword').fill(' pw 1');
  await db.locator('#btnOk').click();
  await db.waitFor({ state: 'hidden' });
  let ini = readIni(main.home).SERVER;
  assert.equal(ini.DBSERVERNAME, 'SQLBOX\\SHOP');
  assert.equal(ini.LOGINNAME, 'sa');
  assert.equal(ini.DBPASSWORD, 'pw 1');  // the leading blank is gone
  assert.equal(ini.WINDOWSSECURITY, 'False');
  assert.equal(ini.DATABASENAME, '');
  // The password the sessions use lives in the per-user store.
  assert.equal(fs.readFileSync(path.join(main.dir, 'config', 'tillbase', 'Database'), 'utf8'),
    'pw 1');
  // Opened again: SQL Server login with the stored values. The password
  // reaches the page only as one "*" per character; typing replaces the
  // whole mask, and a field left alone keeps the stored password.
  const dbJson = await page.evaluate(() => fetch('api/db-connection').then((r) => r.text()));
  assert.equal(JSON.parse(dbJson).password, '****');
  await page.click('#acSetDBConnection');
  await db.waitFor({ state: 'visible' });
  assert.ok(await db.locator('#rdoSQLServer').isChecked());
  assert.equal(await db.locator('#edtLoginUser').inputValue(), 'sa');
  assert.equal(await db.locator('#edtPassword').inputValue(), '****');
  await db.locator('#edtPassword').press('End');
  await db.locator('#edtPassword').press('x');
  assert.equal(await db.locator('#edtPassword').inputValue(), 'x');
  await db.locator('#btnCancel').click();
  await page.click('#acSetDBConnection');
  await db.waitFor({ state: 'visible' });
  await db.locator('#edtLoginUser').fill('sa2');
  await db.locator('#btnOk').click();
  await db.waitFor({ state: 'hidden' });
  assert.equal(readIni(main.home).SERVER.LOGINNAME, 'sa2');
  assert.equal(readIni(main.home).SERVER.DBPASSWORD, 'pw 1');
  assert.equal(fs.readFileSync(path.join(main.dir, 'config', 'tillbase', 'Database'), 'utf8'),
    'pw 1');
  // Switching to Windows and back empties the fields.
  await page.click('#acSetDBConnection');
  await db.waitFor({ state: 'visible' });
  await db.locator('#rdoWindows').check();
  await db.locator('#rdoSQLServer').check();
  assert.equal(await db.locator('#edtLoginUser').inputValue(), '');
  assert.equal(await db.locator('#edtPassword').inputValue(), '');
  await db.locator('#btnCancel').click();
  assert.equal(readIni(main.home).SERVER.LOGINNAME, 'sa2');  // Cancel stores nothing

  // TfrmConnectParams: 30 when nothing is stored; only digits type.
  await page.keyboard.press('Control+o');
  const params = page.locator('#frmConnectParams');
  await params.waitFor({ state: 'visible' });
  const edit = params.locator('#edtTimeOut');
  assert.equal(await edit.inputValue(), '30');
  await edit.press('End');
  await edit.press('a');
  await edit.press('Backspace');
  await edit.press('Control+Backspace');
  await edit.press('-');
  assert.equal(await edit.inputValue(), '30');
  await edit.press('Delete');  // not a typed character: it works
  await edit.selectText();
  await edit.pressSequentially('120');
  assert.equal(await edit.inputValue(), '120');
  await params.locator('#btnOK').click();
  await params.waitFor({ state: 'hidden' });
  assert.equal(readIni(main.home).SERVER.COMMANDTIMEOUT, '120');
  await page.click('#mnuSettings');
  await page.click('#mniSetConnectParams');
  await edit.selectText();
  await edit.pressSequentially('5000');
  await params.locator('#btnOK').click();
  await params.waitFor({ state: 'hidden' });
  assert.equal(readIni(main.home).SERVER.COMMANDTIMEOUT, '2000');  // the up-down's maximum

  // TfrmRemoteConnection: the fields are locked until InternetBox is ticked.
  await openMenu(page, '设置远程连接参数...');
  const remote = page.locator('#frmRemoteConnection');
  await remote.waitFor({ state: 'visible' });
  assert.ok(await remote.locator('#AddressEdit').isDisabled());
  assert.ok(!(await remote.locator('#chkAuto').isChecked()));
  await remote.locator('#InternetBox').check();
  await remote.locator('#AddressEdit').fill('127.0.0.1');
  await remote.locator('#SerNameEdit').fill('abcdefghijk');  // 11 bytes
  await remote.locator('#PasswordEdit').fill('secret');
  await remote.locator('#RegisterButton').click();
  await page.locator('#msgBox').getByText('服务器别名长度太短！').waitFor();
  await page.locator('#msgBox button').click();
  assert.equal(directoryRequests.length, 0);
  assert.equal(readIni(main.home).SERVER.SERNAME, undefined);  // nothing stored
  await remote.locator('#SerNameEdit').fill('总店服务器一');  // 6 characters, 12 bytes
  await remote.locator('#RegisterButton').click();
  await page.locator('#msgBox').getByText('连接成功').waitFor();
  await page.locator('#msgBox button').click();
  assert.equal(directoryRequests.length, 1);
  assert.deepEqual(directoryRequests[0], Buffer.concat([
    Buffer.from('{#Connect}{#N}'),
    Buffer.from([0xd7, 0xdc, 0xb5, 0xea, 0xb7, 0xfe, 0xce, 0xf1, 0xc6, 0xf7, 0xd2, 0xbb]),
    Buffer.from('{##N}{#P}secret{##P}')]));
  await remote.locator('#chkAuto').check();
  for (let i = 0; i < 100 && readIni(main.home).SERVER.AUTOCONNECT !== '1'; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await remote.locator('#btnCloseRemote').click();
  await remote.waitFor({ state: 'hidden' });
  ini = readIni(main.home).SERVER;
  assert.equal(ini.ADDRESS, '127.0.0.1');
  assert.equal(ini.SERNAME, '总店服务器一');
  assert.equal(ini.PASSWORD, 'secret');
  assert.equal(ini.AUTOCONNECT, '1');
  // Opened again: the password shows as its mask, and registering with the
  // field left alone sends and keeps the stored one.
  await openMenu(page, '设置远程连接参数...');
  await remote.waitFor({ state: 'visible' });
  assert.equal(await remote.locator('#PasswordEdit').inputValue(), '******');
  assert.ok(await remote.locator('#chkAuto').isChecked());
  await remote.locator('#RegisterButton').click();
  await page.locator('#msgBox').getByText('连接成功').waitFor();
  await page.locator('#msgBox button').click();
  assert.equal(directoryRequests.length, 2);
  assert.deepEqual(directoryRequests[1], directoryRequests[0]);
  assert.equal(readIni(main.home).SERVER.PASSWORD, 'secret');
  await remote.locator('#btnCloseRemote').click();
  await page.close();
});

test('with an administrator password the console needs a login; start-up notices wait for it', async () => {
  // AUTOCONNECT without an address: the start-up registration fails with a
  // message box.
  const guarded = await startServer('guarded',
    '[SERVER]\nAUTOCONNECT=1\n[CONSOLE]\nAdminPassword=let-me-in\n');
  try {
    const denied = await request(guarded.port, 'GET', '/console/api/state');
    assert.equal(denied.status, 401);
    const page = await context.newPage();
    await page.goto(`${guarded.base}/console/`);
    await page.locator('#frmLogin').waitFor({ state: 'visible' });
    await page.fill('#edtAdminPassword', 'let-me-in');
    await page.click('#btnLogin');
    const notice = page.locator('#noticeBox');
    await notice.waitFor({ state: 'visible' });
    assert.equal(await notice.locator('.text').textContent(), '注册失败，请先连接Ostrel公司服务器！');
    assert.equal(await notice.locator('.caption').textContent(), '提示');
    await notice.getByRole('button', { name: '确定' }).click();
    await notice.waitFor({ state: 'hidden' });
    await page.click('#acRetoreDisplay');
    await page.locator('#frmMain').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#lblRemoteState'), '失败');
    assert.ok(await page.locator('#lblRemoteConn').isVisible());
    // A wrong password, and attempts pause after it.
    const login = (password) => request(guarded.port, 'POST', '/console/api/login', {
      headers: { 'Content-Type': 'application/json', 'X-Tillbase-Console': '1' },
      body: { password },
    });
    assert.equal((await login('let-me-out')).status, 401);
    assert.equal((await login('let-me-in')).status, 429);
    // Confirmed once, the notice does not come back on a new page.
    await page.reload();
    await page.locator('#frmMain').waitFor({ state: 'visible' });
    assert.ok(await notice.isHidden());
    await page.close();
  } finally {
    guarded.stop();
    await guarded.exited;
  }
});

test('exit asks while clients are connected; only Yes ends the server', async () => {
  const page = await openConsole(main.base);
  await showWindow(page);
  const client = await newSession(main.port);
  await client.call('ConnectDB', ['POS-C', '10.1.0.3']);
  await waitForRows(page, [['POS-C', '10.1.0.3', '1']]);

  const question = page.locator('#questionBox');
  await openMenu(page, '退出系统');
  await question.waitFor({ state: 'visible' });
  assert.equal(await question.locator('.caption').textContent(), 'KeppaPOS服务器');
  assert.equal(await question.locator('.text').innerText(), CONFIRM_EXIT);
  assert.deepEqual(await question.locator('button').allTextContents(), ['是(Y)', '否(N)', '取消']);
  await question.getByRole('button', { name: '否(N)' }).click();
  await question.waitFor({ state: 'hidden' });
  // No: the window hides and the server goes on serving.
  await page.locator('#frmMain').waitFor({ state: 'hidden' });
  assert.equal((await request(main.port, 'GET', '/v1/health')).status, 200);
  assert.equal(main.proc.exitCode, null);
  await client.call('GetServerVersion', []).catch(() => {});

  // The tray's exit asks again; Yes, then Yes to the live objects' warning.
  await page.click('#acExit');
  await question.waitFor({ state: 'visible' });
  assert.equal(await question.locator('.text').innerText(), CONFIRM_EXIT);
  await question.getByRole('button', { name: '是(Y)' }).click();
  await page.waitForFunction(() =>
    document.querySelector('#questionBox .caption')?.textContent === 'COM Server Warning');
  assert.match(await question.locator('.text').innerText(), /still active COM objects/);
  // Yes, No; No has the focus.
  assert.deepEqual(await question.locator('button').allTextContents(), ['是(Y)', '否(N)']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '否(N)');
  assert.equal(main.proc.exitCode, null);
  await question.getByRole('button', { name: '是(Y)' }).click();
  const [code] = await main.exited;
  assert.equal(code, 0);
  await page.locator('#serverGone').waitFor({ state: 'visible' });
  assert.match(main.stderr(), /中间件服务器仍然被其它用户连接使用/);
  await page.close();
});
