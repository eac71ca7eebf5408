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
    tiles.set(r.ip, el);
  }
  const g = groupBox(groupName(r));
  if (el.parentNode !== g.tiles) placeTile(g.tiles, el, r);
  el.className = 'tile ' + (r.l ? 'linked' : 'unlinked') + (r.p ? ' powered' : '') +
    (r.c ? ' alarm' : '') + (r.c && r.a >= 4 ? ' ack' : '') + (matches(r) ? '' : ' hidden');
  el.children[0].textContent = r.n || r.ip;
  el.children[1].textContent = !r.l ? '未连接' : r.c ? r.c :
    (r.p ? '已开机' : '已关机') + (r.t ? ' · 投影开' : '');
  const lamp = el.children[2];
  lamp.textContent = r.f > 0 ? '灯泡 ' + r.u + '/' + r.f + ' 小时' : (r.u > 0 ? '灯泡 ' + r.u + ' 小时' : '');
  lamp.className = 's lamp' + (r.d ? ' due' : '');
  el.title = r.ip;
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
function connect() {
  const conn = document.getElementById('conn');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live');
  ws.onopen = () => { retry = 1000; conn.textContent = '实时'; conn.className = 'conn'; };
  ws.onmessage = ev => {
    const m = JSON.parse(ev.data);
    if (m.type === 'snapshot') {
      applySnapshot(m);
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

document.getElementById('search').addEventListener('input', ev => {
  filter = ev.target.value.trim().toLowerCase();
  for (const r of rooms.values()) tiles.get(r.ip).classList.toggle('hidden', !matches(r));
});
connect();
