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
  if (el.parentNode !== g.tiles) g.tiles.appendChild(el);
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

function drawLists() {
  drawPending = false;
  const alarms = [], lamps = [];
  let linked = 0, powered = 0;
  const perGroup = new Map();
  for (const r of rooms.values()) {
    if (r.l) linked++;
    if (r.p) powered++;
    if (r.c) alarms.push(r);
    if (r.d) lamps.push(r);
    const g = groupName(r);
    perGroup.set(g, (perGroup.get(g) || 0) + 1);
  }
  alarms.sort((a, b) => a.s - b.s);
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
  s.replaceChildren(stat('教室', rooms.size), stat('已连接', linked), stat('已开机', powered),
    stat('报警', alarms.length, alarms.length > 0), stat('灯泡到期', lamps.length, lamps.length > 0));
  for (const [name, g] of groupBoxes) {
    const n = perGroup.get(name) || 0;
    g.count.textContent = '(' + n + ')';
    g.box.classList.toggle('hidden', n === 0);
  }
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
    rooms.set(r.ip, r);
    drawTile(r);
  }
  scheduleLists();
}

function removeRooms(ips) {
  for (const ip of ips) {
    rooms.delete(ip);
    const el = tiles.get(ip);
    if (el) el.remove();
    tiles.delete(ip);
  }
  scheduleLists();
}

let retry = 1000;
function connect() {
  const conn = document.getElementById('conn');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live');
  ws.onopen = () => { retry = 1000; conn.textContent = '实时'; conn.className = 'conn'; };
  ws.onmessage = ev => {
    const m = JSON.parse(ev.data);
    if (m.type === 'snapshot') {
      removeRooms([...rooms.keys()].filter(ip => !m.rooms.some(r => r.ip === ip)));
      applyRooms(m.rooms);
      setDb(m.db);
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
