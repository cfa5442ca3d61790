// The console's page: renders the main window's state, waits for its next
// change with a long poll, and runs the menus, the tray actions, the
// message boxes and the settings dialogs against the server's JSON
// interface under ./api. Every request that changes something carries the
// header X-Tillbase-Console, which the server requires of them.
'use strict';

const $ = (selector, root = document) => root.querySelector(selector);

// ---- the JSON interface ------------------------------------------------------

class ApiError extends Error {
  constructor(status, body) {
    super((body && body.message) || `HTTP ${status}`);
    this.status = status;
    this.body = body || {};
  }
}

async function api(method, path, body) {
  const init = { method, cache: 'no-store', headers: {} };
  if (method !== 'GET') {
    init.headers['X-Tillbase-Console'] = '1';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body === undefined ? {} : body);
  }
  const response = await fetch('api' + path, init);
  let answer = null;
  try {
    answer = await response.json();
  } catch (e) {
    answer = null;
  }
  if (response.status === 401 && answer && answer.error === 'login_required') showLogin();
  if (!response.ok) throw new ApiError(response.status, answer);
  return answer;
}

// ---- message boxes -----------------------------------------------------------

const BUTTON_TEXT = { ok: '确定', yes: '是(Y)', no: '否(N)', cancel: '取消' };
const ICON_TEXT = { error: '×', warning: '!', information: 'i', question: '?' };

// Fills a message box dialog; `answer` gets the button's name. The default
// button (the first unless named) has the focus.
function fillMessageBox(dialog, { text, caption, icon, buttons, defaultButton }, answer) {
  dialog.replaceChildren();
  const head = document.createElement('div');
  head.className = 'caption';
  head.textContent = caption;
  const body = document.createElement('div');
  body.className = 'body';
  const message = document.createElement('div');
  message.className = 'message';
  const sign = document.createElement('span');
  sign.className = `icon ${icon || 'information'}`;
  sign.textContent = ICON_TEXT[icon] || 'i';
  const p = document.createElement('p');
  p.className = 'text';
  p.textContent = String(text).replace(/\r\n/g, '\n');
  message.append(sign, p);
  const row = document.createElement('div');
  row.className = 'buttons';
  for (const name of buttons) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.answer = name;
    if (name === (defaultButton || buttons[0])) button.classList.add('default');
    button.textContent = BUTTON_TEXT[name] || name;
    button.addEventListener('click', () => answer(name));
    row.append(button);
  }
  body.append(message, row);
  dialog.append(head, body);
  dialog.oncancel = (event) => {
    event.preventDefault();
    // Escape: Cancel when there is one, else the only button.
    if (buttons.includes('cancel')) answer('cancel');
    else if (buttons.length === 1) answer(buttons[0]);
  };
}

function showModal(dialog) {
  if (!dialog.open) dialog.showModal();
  const first = dialog.querySelector('.buttons button.default');
  if (first) first.focus();
}

// A message box of the page itself; resolves with the button pressed.
function messageBox(text, caption = '提示', icon = 'information', buttons = ['ok']) {
  const dialog = $('#msgBox');
  return new Promise((resolve) => {
    fillMessageBox(dialog, { text, caption, icon, buttons }, (name) => {
      dialog.close();
      resolve(name);
    });
    showModal(dialog);
  });
}

// An error of a request, as the framework's error message.
function showError(error) {
  if (error instanceof ApiError && error.status === 401) return Promise.resolve();
  return messageBox(error.message, 'KeppaPOS服务器', 'error');
}

// ---- the main window's state -------------------------------------------------

let version = 0;

function render(state) {
  document.title = state.title;
  $('#CoolTrayIcon1').hidden = false;
  // A tray hint shows at most 63 characters.
  $('#trayIcon').title = [...state.hint].slice(0, 63).join('');
  $('#lblVersionInfo').textContent = state.versionInfo;
  $('#lblCurrentCount').textContent = String(state.connectionCount);
  $('#lblCurrentUserCount').textContent = String(state.userCount);
  $('#Label3').textContent = state.ownAddress;
  $('#lblRemoteConn').hidden = !state.remote.visible;
  $('#lblRemoteState').hidden = !state.remote.visible;
  $('#lblRemoteState').textContent = state.remote.text;

  // A hidden window is the console collapsed to its tray.
  $('#frmMain').hidden = !state.visible;
  $('#acRetoreDisplay').hidden = state.visible;
  $('#acShinkToTrayIcon').hidden = !state.visible;

  const body = $('#grdConnectList tbody');
  const selected = body.querySelector('tr.selected');
  const selectedKey = selected ? selected.dataset.key : null;
  body.replaceChildren();
  for (const row of state.connections) {
    const tr = document.createElement('tr');
    tr.dataset.key = row[0] + '\u0000' + row[1];
    if (tr.dataset.key === selectedKey) tr.classList.add('selected');
    row.forEach((cell, i) => {
      const td = document.createElement('td');
      td.textContent = cell;
      if (i === 3) td.hidden = true;  // the machine's open connections
      tr.append(td);
    });
    body.append(tr);
  }

  renderQuestion(state.question);
  renderNotice(state.notices[0] || null);
  if (state.ending) serverGone('KeppaPOS服务器已退出。');
}

// The id of the server's message on view in each of its boxes.
const shownMessage = new Map();

// A box of the server's own (a question or a notice): shown once per id and
// closed once the server no longer has it. A button sends `reply(answer)`
// and renders the state the server answers with; an error of that request
// is shown unless `ignored(error)`.
function renderServerBox(dialog, message, reply, ignored = () => false) {
  if (!message) {
    shownMessage.delete(dialog);
    if (dialog.open) dialog.close();
    return;
  }
  if (shownMessage.get(dialog) === message.id) return;
  shownMessage.set(dialog, message.id);
  fillMessageBox(dialog, message, async (answer) => {
    dialog.close();
    try {
      render(await reply(answer));
    } catch (error) {
      if (!ignored(error)) showError(error);
    }
  });
  showModal(dialog);
}

// A question of the server stays open until some page answers it; when
// another page was first, the answer is refused (409) and the next state
// closes the box.
function renderQuestion(question) {
  renderServerBox(
    $('#questionBox'),
    question,
    (answer) => api('POST', '/answer', { id: question.id, answer }),
    (error) => error.status === 409,
  );
}

function renderNotice(notice) {
  renderServerBox($('#noticeBox'), notice && { ...notice, buttons: ['ok'] }, () =>
    api('POST', '/notice', { id: notice.id }),
  );
}

function serverGone(text) {
  const banner = $('#serverGone');
  banner.textContent = text;
  banner.hidden = false;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The long poll: each answer is the state after a change (or the same
// state after a while); the next request names the version the page has.
async function poll() {
  let failures = 0;
  for (;;) {
    try {
      const state = await api('GET', `/state?since=${version}`);
      failures = 0;
      $('#serverGone').hidden = true;
      version = state.version;
      render(state);
      if (state.ending) return;
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) return;
      if (++failures >= 2) serverGone('无法连接KeppaPOS服务器。');
      await sleep(1000);
    }
  }
}

async function action(name) {
  try {
    render(await api('POST', '/action', { action: name }));
  } catch (error) {
    showError(error);
  }
}

// ---- the login -----------------------------------------------------------------

let polling = false;

function showLogin() {
  $('#frmLogin').hidden = false;
  $('#frmMain').hidden = true;
  $('#CoolTrayIcon1').hidden = true;
  $('#edtAdminPassword').focus();
}

async function start() {
  const session = await api('GET', '/session');
  if (session.passwordRequired && !session.loggedIn) return showLogin();
  $('#frmLogin').hidden = true;
  if (!polling) {
    polling = true;
    poll().finally(() => { polling = false; });
  }
}

$('#frmLogin').addEventListener('submit', async (event) => {
  event.preventDefault();
  try {
    await api('POST', '/login', { password: $('#edtAdminPassword').value });
    $('#edtAdminPassword').value = '';
    $('#lblLoginError').textContent = '';
    await start();
  } catch (error) {
    $('#lblLoginError').textContent = error.message;
  }
});

// ---- menus and the tray ------------------------------------------------------

const menuItems = $('#mnuSettingsItems');

function closeMenu() {
  menuItems.hidden = true;
  $('#mnuSettings').setAttribute('aria-expanded', 'false');
}

$('#mnuSettings').addEventListener('click', (event) => {
  event.stopPropagation();
  menuItems.hidden = !menuItems.hidden;
  $('#mnuSettings').setAttribute('aria-expanded', String(!menuItems.hidden));
  if (!menuItems.hidden) menuItems.querySelector('button').focus();
});
document.addEventListener('click', closeMenu);

const ACTIONS = {
  acRetoreDisplay: () => action('acRetoreDisplay'),
  acShinkToTrayIcon: () => action('acShinkToTrayIcon'),
  close: () => action('close'),
  acExit: () => action('acExit'),
  acSetDBConnection: () => editConnectionSettings(),
  // The main menu's item also shows the window afterwards.
  mniSetDBConnection: async () => {
    await editConnectionSettings();
    await action('acRetoreDisplay');
  },
  acSetRemoteConnction: () => editRemoteConnection(),
  acSetConnectParams: () => editQueryTimeOut(),
};

for (const button of document.querySelectorAll('[data-action]')) {
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    closeMenu();
    ACTIONS[button.dataset.action]();
  });
}

// Double-click on the tray icon: hide a shown window, show a hidden one.
$('#trayIcon').addEventListener('dblclick', () => {
  action($('#frmMain').hidden ? 'acRetoreDisplay' : 'acShinkToTrayIcon');
});

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey && !event.altKey && (event.key === 'o' || event.key === 'O')) {
    if (document.querySelector('dialog[open]') || $('#frmMain').hidden) return;
    event.preventDefault();
    editQueryTimeOut();
  }
  if (event.altKey && (event.key === 's' || event.key === 'S') && !$('#frmMain').hidden) {
    event.preventDefault();
    $('#mnuSettings').click();
  }
});

// Whole rows are selected.
$('#grdConnectList tbody').addEventListener('click', (event) => {
  const tr = event.target.closest('tr');
  if (!tr) return;
  for (const row of tr.parentElement.children) row.classList.toggle('selected', row === tr);
});

// ---- dialogs -----------------------------------------------------------------

// Password fields. The server never sends a stored password, only its mask
// (one "*" per character, so the field shows as many signs as the password
// has characters). A field that still holds the mask is sent as null, and
// the server keeps the stored password; the first edit replaces the whole
// mask, since nobody can edit characters they cannot see.
function showStoredPassword(field, mask) {
  field.value = mask;
  field.dataset.masked = mask ? '1' : '';
}
function typedPassword(field) {
  return field.dataset.masked ? null : field.value;
}
function clearPassword(field) {
  field.value = '';
  field.dataset.masked = '';
}
for (const field of [$('#edtPassword'), $('#PasswordEdit')]) {
  field.addEventListener('beforeinput', () => {
    if (field.dataset.masked) clearPassword(field);
  });
  field.addEventListener('input', () => { field.dataset.masked = ''; });
}

// Shows a dialog modally; resolves with 'ok' or 'cancel'. `onOk` runs on
// the OK button and keeps the dialog open by returning false.
function runDialog(dialog, onOk) {
  return new Promise((resolve) => {
    const form = dialog.querySelector('form');
    const cancel = dialog.querySelector('#btnCancel');
    let busy = false;
    const finish = (result) => {
      form.removeEventListener('submit', submit);
      if (cancel) cancel.removeEventListener('click', cancelled);
      dialog.removeEventListener('cancel', escaped);
      dialog.close();
      resolve(result);
    };
    const submit = async (event) => {
      event.preventDefault();
      if (busy) return;
      busy = true;
      try {
        if ((await onOk()) !== false) finish('ok');
      } finally {
        busy = false;
      }
    };
    const cancelled = () => finish('cancel');
    const escaped = (event) => {
      event.preventDefault();
      finish('cancel');
    };
    form.addEventListener('submit', submit);
    if (cancel) cancel.addEventListener('click', cancelled);
    dialog.addEventListener('cancel', escaped);
    dialog.showModal();
  });
}

// TfrmDBConnection.
const db = $('#frmDBConnection');

function setSqlServerLogin(on, focus) {
  for (const id of ['#edtLoginUser', '#edtPassword']) $(id, db).disabled = !on;
  $('#lblLogin', db).classList.toggle('disabled', !on);
  $('#lblPassword', db).classList.toggle('disabled', !on);
  if (!on) {
    $('#edtLoginUser', db).value = '';
    clearPassword($('#edtPassword', db));
  } else if (focus) {
    $('#edtLoginUser', db).focus();
  }
}
$('#rdoSQLServer', db).addEventListener('click', () => setSqlServerLogin(true, true));
$('#rdoWindows', db).addEventListener('click', () => setSqlServerLogin(false));
$('#sbtnLoadServerList', db).addEventListener('click', async () => {
  const chosen = await chooseSqlServer();
  // Cancelling the list empties the field; a failed list leaves it alone.
  if (chosen !== null) $('#cbServerList', db).value = chosen;
});

async function editConnectionSettings() {
  let settings;
  try {
    settings = await api('GET', '/db-connection');
  } catch (error) {
    return showError(error);
  }
  $('#cbServerList', db).value = settings.server;
  $('#rdoWindows', db).checked = settings.windows;
  $('#rdoSQLServer', db).checked = !settings.windows;
  if (!settings.windows) {
    setSqlServerLogin(true, false);
    $('#edtLoginUser', db).value = settings.login;
    showStoredPassword($('#edtPassword', db), settings.password);
  } else {
    setSqlServerLogin(false);
  }
  const result = runDialog(db, async () => {
    try {
      await api('POST', '/db-connection', {
        server: $('#cbServerList', db).value,
        windows: $('#rdoWindows', db).checked,
        login: $('#edtLoginUser', db).value,
        password: typedPassword($('#edtPassword', db)),
      });
      return true;
    } catch (error) {
      await showError(error);
      return false;  // the dialog stays open
    }
  });
  // The SQL Server login opens with the focus in the login name.
  if (!settings.windows) $('#edtLoginUser', db).focus();
  return result;
}

// TfrmServerList: the chosen name, '' when cancelled, null when the list
// could not be made.
async function chooseSqlServer() {
  const dialog = $('#frmServerList');
  const list = $('#lbServerList', dialog);
  document.body.style.cursor = 'wait';
  let names;
  try {
    names = (await api('GET', '/servers')).names;
  } catch (error) {
    await showError(error);
    return null;
  } finally {
    document.body.style.cursor = '';
  }
  list.replaceChildren(...names.map((name) => new Option(name, name)));
  $('#btnOk', dialog).disabled = names.length === 0;
  list.ondblclick = () => { if (list.selectedIndex >= 0) dialog.querySelector('form').requestSubmit(); };
  const result = await runDialog(dialog, async () => {
    if (list.selectedIndex < 0) {
      await messageBox('请选择一个活动的服务器！', '提示', 'information');
      return false;
    }
    return true;
  });
  return result === 'ok' ? list.value : '';
}

// TfrmConnectParams.
const params = $('#frmConnectParams');
const timeOut = $('#edtTimeOut', params);
const upDown = $('#UpDown1', params);

function clampTimeOut(value) {
  const n = Number.parseInt(value, 10);
  if (Number.isNaN(n) || n < 0) return 0;
  return Math.min(n, 2000);
}
function stepTimeOut(delta) {
  timeOut.value = String(clampTimeOut(clampTimeOut(timeOut.value) + delta));
}
// Only the keys 0 to 9 type into the field; every other character key is
// discarded: Backspace (with Ctrl too), and the shortcuts that a Windows
// edit receives as typed characters (cut, paste, undo, redo). Delete and
// the arrows are no characters and work.
timeOut.addEventListener('keydown', (event) => {
  if (event.key === 'Backspace') { event.preventDefault(); return; }
  if (event.ctrlKey || event.metaKey) {
    if (/^[xvzy]$/i.test(event.key)) event.preventDefault();
    return;
  }
  if (event.altKey) return;
  if (event.key === 'ArrowUp') { event.preventDefault(); return stepTimeOut(1); }
  if (event.key === 'ArrowDown') { event.preventDefault(); return stepTimeOut(-1); }
  if (event.key.length === 1 && !/[0-9]/.test(event.key)) event.preventDefault();
});
// Text that arrives otherwise (pasted, dropped) keeps its digits only.
timeOut.addEventListener('beforeinput', (event) => {
  if (event.data && /[^0-9]/.test(event.data)) event.preventDefault();
});
$('.up', upDown).addEventListener('click', () => stepTimeOut(1));
$('.down', upDown).addEventListener('click', () => stepTimeOut(-1));

async function editQueryTimeOut() {
  let current;
  try {
    current = await api('GET', '/timeout');
  } catch (error) {
    return showError(error);
  }
  timeOut.value = String(clampTimeOut(current.value));
  const result = runDialog(params, async () => {
    try {
      await api('POST', '/timeout', { value: clampTimeOut(timeOut.value) });
      return true;
    } catch (error) {
      await showError(error);
      return false;
    }
  });
  timeOut.focus();
  timeOut.select();
  return result;
}

// TfrmRemoteConnection: no OK or Cancel; closed with its close button.
const remote = $('#frmRemoteConnection');

$('#InternetBox', remote).addEventListener('change', () => {
  $('#AddressBox', remote).disabled = !$('#InternetBox', remote).checked;
});
$('#chkAuto', remote).addEventListener('change', async () => {
  try {
    await api('POST', '/remote/auto', { auto: $('#chkAuto', remote).checked });
  } catch (error) {
    showError(error);
  }
});
$('#RegisterButton', remote).addEventListener('click', async () => {
  const button = $('#RegisterButton', remote);
  button.disabled = true;
  try {
    const answer = await api('POST', '/remote/register', {
      address: $('#AddressEdit', remote).value,
      alias: $('#SerNameEdit', remote).value,
      password: typedPassword($('#PasswordEdit', remote)),
    });
    for (const notice of answer.notices) {
      await messageBox(notice.text, notice.caption, notice.icon);
    }
  } catch (error) {
    await showError(error);
  } finally {
    button.disabled = false;
  }
});
$('#btnCloseRemote', remote).addEventListener('click', () => remote.close());
remote.addEventListener('cancel', () => remote.close());

async function editRemoteConnection() {
  let settings;
  try {
    settings = await api('GET', '/remote');
  } catch (error) {
    return showError(error);
  }
  $('#AddressEdit', remote).value = settings.address;
  $('#SerNameEdit', remote).value = settings.alias;
  showStoredPassword($('#PasswordEdit', remote), settings.password);
  $('#chkAuto', remote).checked = settings.auto;
  $('#InternetBox', remote).checked = false;
  $('#AddressBox', remote).disabled = true;
  remote.showModal();
  await new Promise((resolve) => remote.addEventListener('close', resolve, { once: true }));
}

start().catch(() => serverGone('无法连接KeppaPOS服务器。'));
