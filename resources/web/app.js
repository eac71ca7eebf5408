'use strict';
// The status page: one snapshot of the campus, then the changes pushed over a WebSocket.
const rooms = new Map();      // controller address -> room
const tiles = new Map();      // controller address -> tile element
const groupsEl = document.getElementById('groups');
const groupBoxes = new Map(); // group name -> {box, tiles, count}
let filter = '';
let drawPending = false;

// Every rule is the console's: r.c is the alarm's cause in its words (empty: none), r.a its
// state (4 to 6 acknowledged), r.d whether the lamp is due.
function groupName(r) { return r.g || '未分组'; }

function groupBox(name) {
  let g = groupBoxes.get(name);
  if (g) return g;
  const box = document.createElement('div');
  box.className = 'group';
  const h = document.createElement('h2');
  h.textContent = name + ' ';
  const count = document.createElement('span');
  count.className = 'count';
  h.appendChild(count);
  for (const [action, label] of [['all_on', '全开'], ['all_off', '全关']]) {
    if (!session.actions.includes(action) || name === '未分组') continue;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'act';
    b.dataset.action = action;
    b.textContent = label;
    b.addEventListener('click', () => groupCommand(name, action, label));
    h.appendChild(b);
  }
  const t = document.createElement('div');
  t.className = 'tiles';
  box.append(h, t);
  // Groups in name order.
  const names = [...groupBoxes.keys(), name].sort((a, b) => a.localeCompare(b, 'zh-CN'));
  const next = names[names.indexOf(name) + 1];
  groupsEl.insertBefore(box, next ? groupBoxes.get(next).box : null);
  g = {box, tiles: t, count};
  groupBoxes.set(name, g);
  return g;
}

// The console list's order: by controller address, then name (as the console's table sorts
// its text). A tile goes to its place by binary search among its group's tiles.
function before(a, b) { return a.ip !== b.ip ? a.ip < b.ip : (a.n || '') < (b.n || ''); }
function placeTile(parent, el, r) {
  const kids = parent.children;
  let lo = 0, hi = kids.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const other = rooms.get(kids[mid].dataset.ip);
    if (other && before(other, r)) lo = mid + 1; else hi = mid;
  }
  parent.insertBefore(el, kids[lo] || null);
}

function matches(r) {
  if (!filter) return true;
  return (r.n + ' ' + r.g + ' ' + r.ip).toLowerCase().includes(filter);
}

function drawTile(r) {
  let el = tiles.get(r.ip);
  if (!el) {
    el = document.createElement('div');
    el.dataset.ip = r.ip;
    el.innerHTML = '<span class="n"></span><span class="s st"></span><span class="s lamp"></span>';
    el.addEventListener('click', () => openSheet(el.dataset.ip));
    tiles.set(r.ip, el);
  }
  const g = groupBox(groupName(r));
  if (el.parentNode !== g.tiles) placeTile(g.tiles, el, r);
  el.className = 'tile ' + (r.l ? 'linked' : 'unlinked') + (r.p ? ' powered' : '') +
    (r.c ? ' alarm' : '') + (r.c && r.a >= 4 ? ' ack' : '') + (r.k ? ' pending' : '') +
    (roomActions().length ? ' can' : '') + (matches(r) ? '' : ' hidden');
  el.children[0].textContent = r.n || r.ip;
  el.children[1].textContent = tileState(r);
  if (sheetIp === r.ip) document.getElementById('sheet-state').textContent = tileState(r);
  const lamp = el.children[2];
  lamp.textContent = r.f > 0 ? '灯泡 ' + r.u + '/' + r.f + ' 小时' : (r.u > 0 ? '灯泡 ' + r.u + ' 小时' : '');
  lamp.className = 's lamp' + (r.d ? ' due' : '');
  el.title = r.ip;
}

function tileState(r) {
  return (!r.l ? '未连接' : r.c ? r.c : (r.p ? '已开机' : '已关机') + (r.t ? ' · 投影开' : '')) +
    (r.k ? ' · 等待回报' : '');
}

function timeText(ms) {
  if (!ms) return '';
  const d = new Date(ms);
  const p = n => String(n).padStart(2, '0');
  return (d.getMonth() + 1) + '月' + d.getDate() + '日 ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
}

// Figures kept as the rooms change, so that a change costs what it holds, not the campus.
const counts = {linked: 0, powered: 0};
const alarmRooms = new Map(), lampRooms = new Map(), perGroup = new Map();
const dirtyGroups = new Set();
function count(r, sign) {
  if (r.l) counts.linked += sign;
  if (r.p) counts.powered += sign;
  if (r.c) { if (sign > 0) alarmRooms.set(r.ip, r); else alarmRooms.delete(r.ip); }
  if (r.d) { if (sign > 0) lampRooms.set(r.ip, r); else lampRooms.delete(r.ip); }
  const g = groupName(r);
  perGroup.set(g, (perGroup.get(g) || 0) + sign);
  dirtyGroups.add(g);
}

function drawLists() {
  drawPending = false;
  const alarms = [...alarmRooms.values()].sort((a, b) => a.s - b.s);
  const lamps = [...lampRooms.values()];
  fillList(document.getElementById('alarms'), alarms, r => {
    const li = document.createElement('li');
    if (r.a >= 4) li.className = 'ack';
    const t = document.createElement('time');
    t.textContent = timeText(r.s);
    li.append(t, (r.n || r.ip) + r.c + (r.a >= 4 ? '（已确认）' : ''));
    return li;
  }, '无');
  fillList(document.getElementById('lamps'), lamps, r => {
    const li = document.createElement('li');
    li.textContent = (r.n || r.ip) + '：已用 ' + r.u + ' 小时，寿命 ' + r.f + ' 小时';
    return li;
  }, '无到期灯泡');
  const s = document.getElementById('summary');
  s.replaceChildren(stat('教室', rooms.size), stat('已连接', counts.linked), stat('已开机', counts.powered),
    stat('报警', alarms.length, alarms.length > 0), stat('灯泡到期', lamps.length, lamps.length > 0));
  for (const name of dirtyGroups) {
    const g = groupBoxes.get(name);
    if (!g) continue;
    const n = perGroup.get(name) || 0;
    g.count.textContent = '(' + n + ')';
    g.box.classList.toggle('hidden', n === 0);
  }
  dirtyGroups.clear();
}

function stat(label, value, bad) {
  const d = document.createElement('div');
  if (bad) d.className = 'bad';
  const b = document.createElement('b');
  b.textContent = value;
  d.append(b, label);
  return d;
}

function fillList(ul, items, make, empty) {
  ul.replaceChildren();
  if (!items.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = empty;
    ul.appendChild(li);
    return;
  }
  for (const r of items.slice(0, 500)) ul.appendChild(make(r));
}

function scheduleLists() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(drawLists);
  }
}

function applyRooms(list) {
  for (const r of list) {
    if (!r.k) answered(r.ip);
    const old = rooms.get(r.ip);
    if (old) count(old, -1);
    if (old && groupName(old) !== groupName(r)) tiles.get(r.ip).remove();   // placed anew in its group
    rooms.set(r.ip, r);
    count(r, 1);
    drawTile(r);
  }
  scheduleLists();
}

function removeRooms(ips) {
  for (const ip of ips) {
    const old = rooms.get(ip);
    if (!old) continue;
    count(old, -1);
    rooms.delete(ip);
    const el = tiles.get(ip);
    if (el) el.remove();
    tiles.delete(ip);
  }
  scheduleLists();
}

// The whole campus anew: what it no longer holds goes, the rest is applied (a map by address,
// so the cost is the snapshot's size).
function applySnapshot(m) {
  const kept = new Set(m.rooms.map(r => r.ip));
  removeRooms([...rooms.keys()].filter(ip => !kept.has(ip)));
  applyRooms(m.rooms);
  setDb(m.db);
}

let retry = 1000;
let loading = [];   // the slices of a campus being received
function connect() {
  loading = [];
  const conn = document.getElementById('conn');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live');
  ws.onopen = () => { retry = 1000; conn.textContent = '实时'; conn.className = 'conn'; };
  ws.onmessage = ev => {
    const m = JSON.parse(ev.data);
    if (m.type === 'snapshot') {
      // The campus comes in slices; it is applied whole with the last one.
      loading.push(...m.rooms);
      if (m.more) return;
      applySnapshot({rooms: loading, db: m.db});
      loading = [];
    } else if (m.type === 'changes') {
      applyRooms(m.rooms);
      removeRooms(m.removed || []);
    } else if (m.type === 'db') {
      setDb(m.state);
    }
  };
  ws.onclose = () => {
    conn.textContent = '已断开，重连中…';
    conn.className = 'conn off';
    // A closed session (401) sends the page back to the login.
    fetch('/api/state', {method: 'HEAD'}).then(r => { if (r.status === 401) location.href = '/login'; });
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 30000);
  };
}

function setDb(state) {
  const conn = document.getElementById('conn');
  if (state && state !== 'up') { conn.textContent = '数据库' + (state === 'lost' ? '已断开' : '重连中'); conn.className = 'conn off'; }
  else if (conn.className === 'conn off' && conn.textContent.startsWith('数据库')) { conn.textContent = '实时'; conn.className = 'conn'; }
}

// ---------------------------------------------------------------------------
// Commands: what this session may do comes from the console (/api/session); each command
// is a POST with the session's token. The tile shows a pending mark until the controller's
// next report, and a notice when none came within 5 s.
let session = {actions: [], csrf: ''};
const roomButtons = [
  ['on', '开机'], ['off', '关机'], ['projector_on', '投影开'], ['projector_off', '投影关'],
  ['screen_up', '银幕升'], ['screen_down', '银幕降'], ['unlock', '开锁'], ['acknowledge', '解除报警'],
];
function roomActions() { return roomButtons.filter(([a]) => session.actions.includes(a)); }
const waiting = new Map();   // controller address -> timer of the 5 s notice
let sheetIp = '';

function notice(text, bad) {
  const box = document.getElementById('notices');
  const d = document.createElement('div');
  if (bad) d.className = 'bad';
  d.textContent = text;
  box.appendChild(d);
  while (box.children.length > 4) box.firstChild.remove();
  setTimeout(() => d.remove(), bad ? 8000 : 4000);
}

function answered(ip) {
  const t = waiting.get(ip);
  if (t === undefined) return;
  clearTimeout(t);
  waiting.delete(ip);
}

function expectReport(ip) {
  answered(ip);
  waiting.set(ip, setTimeout(() => {
    waiting.delete(ip);
    const r = rooms.get(ip);
    if (r && r.k) notice((r.n || ip) + '：5 秒内没有收到中控回报', true);
  }, 5000));
}

async function post(body) {
  let res;
  try {
    res = await fetch('/api/command', {
      method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json', 'X-CSRF-Token': session.csrf},
      body: JSON.stringify(body),
    });
  } catch (e) {
    notice('命令未能送达控制台', true);
    return null;
  }
  if (res.status === 401) { location.href = '/login'; return null; }
  let answer = {};
  try { answer = await res.json(); } catch (e) { /* no body */ }
  answer.status = res.status;
  return answer;
}

async function roomCommand(ip, action, label, button) {
  const r = rooms.get(ip);
  if (button) button.disabled = true;
  const a = await post({action, room: ip});
  if (button) button.disabled = false;
  if (!a) return;
  notice(a.message || label, !a.ok);
  if (a.ok && a.pending) expectReport(ip);
  if (r && sheetIp === ip) closeSheet();
}

async function groupCommand(group, action, label, count) {
  const n = count !== undefined ? count : [...rooms.values()].filter(r => groupName(r) === group).length;
  if (!confirm(label + '：' + group + '（' + n + ' 间教室）？')) return;
  const a = await post({action, group, count: n});
  if (!a) return;
  if (a.status === 409 && a.count) { groupCommand(group, action, label, a.count); return; }
  notice(a.message || label, !a.ok);
  if (a.ok) for (const r of rooms.values()) if (groupName(r) === group) expectReport(r.ip);
}

function openSheet(ip) {
  const actions = roomActions();
  const r = rooms.get(ip);
  if (!actions.length || !r) return;
  sheetIp = ip;
  document.getElementById('sheet-title').textContent = r.n || r.ip;
  document.getElementById('sheet-state').textContent = tileState(r);
  const box = document.getElementById('sheet-buttons');
  box.replaceChildren();
  for (const [action, label] of actions) {
    if (action === 'acknowledge' && !(r.c && r.a < 4)) continue;   // only a standing alarm
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.action = action;
    b.textContent = label;
    if (action === 'acknowledge' || action === 'off') b.className = 'warn';
    b.addEventListener('click', () => roomCommand(ip, action, label, b));
    box.appendChild(b);
  }
  if (!box.children.length) {
    const p = document.createElement('p');
    p.textContent = '没有可执行的命令';
    box.appendChild(p);
  }
  document.getElementById('sheet').classList.remove('hidden');
}

function closeSheet() {
  sheetIp = '';
  document.getElementById('sheet').classList.add('hidden');
}
document.getElementById('sheet-close').addEventListener('click', closeSheet);
document.addEventListener('keydown', ev => { if (ev.key === 'Escape') closeSheet(); });

document.getElementById('search').addEventListener('input', ev => {
  filter = ev.target.value.trim().toLowerCase();
  for (const r of rooms.values()) tiles.get(r.ip).classList.toggle('hidden', !matches(r));
});
// The session's rights first (the tiles and group headings are drawn with them), then the campus.
fetch('/api/session', {credentials: 'same-origin'})
  .then(r => r.ok ? r.json() : null)
  .then(s => { if (s) session = s; })
  .catch(() => {})
  .finally(connect);
