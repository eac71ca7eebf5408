#!/usr/bin/env bash
# Two consoles on one throw-away PostgreSQL, each in a network namespace of its own, and the
# simulated controllers in a third (the hub: a bridge, the database server, the controllers,
# a webhook receiver). The controllers send to one server IP, which keepalived (in each
# console's namespace, tracking `torvel --lease-status`) moves to the lease holder; without
# keepalived the consoles move it themselves ([standby] server_address).
#   1. A starts first and is active; B stands by.
#   2. kill -9 A: B holds the lease and the server IP within 5 s; the controllers' reports go
#      on being stored; a door alarm raised after the kill reaches B and the webhook once.
#   3. A comes back and stands by. The schedule's next step runs once (on B).
#   4. B's link to the database is cut: B gives up the lease and stops commanding; A takes over.
# Usage: takeover.sh TORVEL TORVEL-SIM. Exit 77 (skipped) without root, ip netns or PostgreSQL.
# Every namespace, process and file it makes goes on every way out.
set -u
TORVEL=$1
SIM=$2

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; dump; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces)"
command -v ip >/dev/null || skip "no ip (iproute2)"
PGBIN=${TORVEL_TEST_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}
[ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] && id postgres >/dev/null 2>&1 || skip "no PostgreSQL server (postgresql package)"
KEEPALIVED=$(command -v keepalived || true)
[ "${TORVEL_TAKEOVER_NO_KEEPALIVED:-0}" = 1 ] && KEEPALIVED=

ID=$$
NET=10.231.$((ID % 200 + 20))
VIP=$NET.100
HUB=tvhub$ID A=tva$ID B=tvb$ID
WORK=$(mktemp -d /tmp/torvel-takeover.XXXXXX)
chmod 755 "$WORK"
PIDS=()

cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in "$WORK"/*.pid; do [ -f "$p" ] && kill -9 "$(cat "$p")" 2>/dev/null; done
  if [ -f "$WORK/pg/data/postmaster.pid" ]; then
    runuser -u postgres -- "$PGBIN/pg_ctl" -D "$WORK/pg/data" -m immediate -w stop >/dev/null 2>&1
  fi
  for ns in "$A" "$B" "$HUB"; do
    # Whatever still runs inside goes with its namespace.
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

dump() {
  for f in "$WORK"/*.log; do echo "--- $f"; tail -n 30 "$f"; done
}

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
now_ms() { date +%s%3N; }
# Waits up to $1 ms for the command to succeed; prints the milliseconds it took.
wait_for() {
  local limit=$1 start t; shift
  start=$(now_ms)
  while :; do
    if "$@" >/dev/null 2>&1; then echo $(($(now_ms) - start)); return 0; fi
    t=$(($(now_ms) - start))
    [ "$t" -ge "$limit" ] && return 1
    sleep 0.1
  done
}
psql_hub() { runuser -u postgres -- "$PGBIN/psql" -h "$WORK/pgsock" -p 5432 -d torvel -tAq -v ON_ERROR_STOP=1 -c "$1"; }
lease_status() { in_ns "$1" env QT_QPA_PLATFORM=offscreen "$TORVEL" --lease-status --data-dir "$WORK/$2"; }
has_vip() { ip -n "$1" -4 addr show dev eth0 | grep -q "inet $VIP/"; }

# --- the network: hub with a bridge, a veth to each console's namespace ---
ip netns add "$HUB" || skip "ip netns add does not work here"
ip netns add "$A" && ip netns add "$B" || fail "netns"
ip -n "$HUB" link set lo up
ip -n "$HUB" link add br0 type bridge
ip -n "$HUB" link set br0 up
ip -n "$HUB" addr add "$NET.254/24" dev br0
n=1
for ns in "$A" "$B"; do
  ip -n "$HUB" link add "v$n" type veth peer name eth0 netns "$ns" || fail "veth"
  ip -n "$HUB" link set "v$n" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
  ip -n "$ns" addr add "$NET.$n/24" dev eth0
  n=$((n + 1))
done
for c in 11 12 13; do ip -n "$HUB" addr add "$NET.$c/32" dev br0; done

# --- the database server, listening in the hub ---
mkdir -p "$WORK/pg" "$WORK/pgsock" && chown postgres "$WORK/pg" "$WORK/pgsock"
head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$WORK/pgpass"
chmod 600 "$WORK/pgpass"
runuser -u postgres -- "$PGBIN/initdb" -D "$WORK/pg/data" -A scram-sha-256 --auth-local=trust -U postgres -E UTF8 \
  >/dev/null || fail "initdb"
cat >> "$WORK/pg/data/postgresql.conf" <<CONF
listen_addresses = '$NET.254'
port = 5432
unix_socket_directories = '$WORK/pgsock'
fsync = off
CONF
echo "host all all $NET.0/24 scram-sha-256" >> "$WORK/pg/data/pg_hba.conf"
in_ns "$HUB" runuser -u postgres -- "$PGBIN/pg_ctl" -D "$WORK/pg/data" -l "$WORK/pg/server.log" -w start >/dev/null \
  || fail "PostgreSQL does not start"
runuser -u postgres -- "$PGBIN/psql" -h "$WORK/pgsock" -p 5432 -q -d postgres \
  -c "CREATE ROLE torvel LOGIN PASSWORD '$(cat "$WORK/pgpass")'" -c "CREATE DATABASE torvel OWNER torvel" || fail "role"

# --- the consoles' data directories ---
export QT_QPA_PLATFORM=offscreen TORVEL_AUTO_ANSWER=1 QT_LOGGING_RULES="qt.qpa.*=false"
printf 'trpw\n' | in_ns "$A" "$TORVEL" --init --data-dir "$WORK/a" --db-driver postgres --pg-host "$NET.254" \
  --pg-port 5432 --pg-database torvel --pg-user torvel --pg-password-file "$WORK/pgpass" > "$WORK/init.log" 2>&1 \
  || fail "torvel --init"
printf 'tr\ntrpw\n' > "$WORK/login"
# The webhook receiver: every POST's body, one a line.
cat > "$WORK/hook.py" <<'PY'
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with open(sys.argv[2], 'ab') as f:
            f.write(body.replace(b'\n', b' ') + b'\n')
        self.send_response(200); self.end_headers()
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer((sys.argv[1], 8099), H).serve_forever()
PY
in_ns "$HUB" python3 "$WORK/hook.py" "$NET.254" "$WORK/hooks.txt" > "$WORK/hook.log" 2>&1 &
PIDS+=($!)
touch "$WORK/hooks.txt"

ini_set() {   # file section key value: the key's line in that section
  python3 - "$@" <<'PY'
import sys, re
path, section, key, value = sys.argv[1:5]
lines = open(path, encoding='utf-8').read().split('\n')
cur, done = None, False
for i, l in enumerate(lines):
    m = re.match(r'^\[(.*)\]$', l.strip())
    if m: cur = m.group(1); continue
    if cur == section and re.match(r'^\s*' + re.escape(key) + r'\s*=', l):
        lines[i] = f'{key} = {value}'; done = True
if not done:
    if f'[{section}]' not in lines: lines.append(f'[{section}]')
    lines.insert(lines.index(f'[{section}]') + 1, f'{key} = {value}')
open(path, 'w', encoding='utf-8').write('\n'.join(lines))
PY
}
ini_set "$WORK/a/torvel.ini" web enabled true
ini_set "$WORK/a/torvel.ini" web webhook_urls "http://$NET.254:8099/hook"
cp -a "$WORK/a" "$WORK/b"
ini_set "$WORK/a/torvel.ini" standby name console-a
ini_set "$WORK/b/torvel.ini" standby name console-b
if [ -z "$KEEPALIVED" ]; then
  for d in a b; do
    ini_set "$WORK/$d/torvel.ini" standby server_address "$VIP/24"
    ini_set "$WORK/$d/torvel.ini" standby interface eth0
  done
fi

# Three classrooms; the schedule switched on.
for c in 1 2 3; do
  psql_hub "insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,kaiji,tou,video,note,tai,chuanglian,dengguang1,
    dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian,Tree) values ('0','R$c','$NET.1$c','',
    '0','0','0','0','0','0','0','0','0','0','0','0','0','0','0','0','一号楼');
    insert into ZKKIND (IPADDR, ZKKIND) values ('$NET.1$c', '10版本')" || fail "classrooms"
done
psql_hub "update kebiao set start = '1'"

start_keepalived() {   # ns dir
  cat > "$WORK/$2-keepalived.conf" <<CONF
global_defs {
  router_id torvel_$2
  script_user root
  enable_script_security
  vrrp_version 3
}
vrrp_script torvel_lease {
  script "$TORVEL --lease-status --data-dir $WORK/$2"
  interval 1
  timeout 2
  fall 1
  rise 1
}
vrrp_instance torvel {
  state BACKUP
  interface eth0
  virtual_router_id 51
  priority 100
  advert_int 0.5
  virtual_ipaddress {
    $VIP/24
  }
  track_script {
    torvel_lease
  }
  notify "$TORVEL --vrrp-notify --data-dir $WORK/$2"
}
CONF
  in_ns "$1" env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=offscreen "$KEEPALIVED" -n -l -D -f "$WORK/$2-keepalived.conf" \
    -p "$WORK/$2-ka.pid" -r "$WORK/$2-ka-vrrp.pid" -c "$WORK/$2-ka-check.pid" > "$WORK/$2-keepalived.log" 2>&1 &
  PIDS+=($!)
}

start_console() {   # ns dir
  ip netns exec "$1" env TORVEL_TEST_LOGIN_FILE="$WORK/login" "$TORVEL" --data-dir "$WORK/$2" >> "$WORK/$2.log" 2>&1 &
  echo $! > "$WORK/$2.pid"
}

# --- 1. A active, B standing by ---
start_console "$A" a
wait_for 20000 lease_status "$A" a >/dev/null || fail "A never holds the lease"
start_console "$B" b
wait_for 20000 grep -q "standing by as console-b" "$WORK/b.log" >/dev/null || fail "B does not stand by"
lease_status "$B" b >/dev/null && fail "B says it holds the lease"
if [ -n "$KEEPALIVED" ]; then
  start_keepalived "$A" a
  start_keepalived "$B" b
fi
wait_for 15000 has_vip "$A" >/dev/null || fail "the server IP is not on A"
has_vip "$B" && fail "the server IP is on B too"

# The controllers report to the server IP every second.
mkfifo "$WORK/sim.in"
in_ns "$HUB" "$SIM" -n 3 --first "$NET.11" --generation 10 --console "$VIP:1550" --report-every 1000 \
  < "$WORK/sim.in" > "$WORK/sim.log" 2>&1 &
PIDS+=($!)
exec 7> "$WORK/sim.in"
kaiji_on() { [ "$(psql_hub "select kaiji from KONGZHI where name = '$1'")" = 1 ]; }
linked() { [ "$(psql_hub "select count(*) from KONGZHI where lianjie <> '0'")" = 3 ]; }
wait_for 15000 linked >/dev/null || fail "A does not record the controllers' reports"

# --- 2. kill -9 A ---
kill -9 "$(cat "$WORK/a.pid")"
t_kill=$(now_ms)
wait_for 10000 lease_status "$B" b >/dev/null || fail "B does not take the lease"
t_lease=$(($(now_ms) - t_kill))
wait_for 10000 has_vip "$B" >/dev/null || fail "the server IP does not move to B"
t_vip=$(($(now_ms) - t_kill))
echo "measured: lease on B after ${t_lease} ms, server IP on B after ${t_vip} ms"
[ "$t_lease" -le 5000 ] || fail "the lease took ${t_lease} ms"
[ "$t_vip" -le 5000 ] || fail "the server IP took ${t_vip} ms"
logged_takeover() { [ "$(psql_hub "select count(*) from Table_Log where caozuo = '$1接管监控(原主控: $2)'")" = 1 ]; }
wait_for 5000 logged_takeover console-b console-a >/dev/null || fail "the takeover is not logged with both names"
if [ -n "$KEEPALIVED" ]; then
  vrrp_logged() { [ "$(psql_hub "select count(*) from Table_Log where caozuo = 'console-b的服务器地址状态: MASTER'")" -ge 1 ]; }
  wait_for 5000 vrrp_logged >/dev/null || fail "keepalived's notify hook did not log B's address"
fi
# Reports go on being stored: a classroom switched on at its lectern after the kill.
echo "power 2 on" >&7
wait_for 10000 kaiji_on R2 >/dev/null \
  || fail "B does not store the reports"
# A door alarm raised after the kill: B records it, the webhook hears it once.
echo "door 1" >&7
wait_for 10000 grep -q 'alarm_raised' "$WORK/hooks.txt" >/dev/null \
  || fail "the webhook did not hear the door alarm"
sleep 3
raised=$(grep 'alarm_raised' "$WORK/hooks.txt" | grep -c "$NET.11")
[ "$raised" -eq 1 ] || fail "the webhook heard the door alarm $raised times"
psql_hub "select yichang from KONGZHI where name = 'R1'" | grep -q 2 || fail "the alarm is not stored"

# --- 3. A comes back and stands by; the schedule's next step runs once ---
start_console "$A" a
wait_for 20000 grep -q "standing by as console-a" "$WORK/a.log" >/dev/null || fail "A does not stand by on return"
has_vip "$A" && fail "the server IP went back to A"
# The next minute's step: R3 on, at least 15 s from now.
step=$(date -d "+75 seconds" +%s)
step=$((step - step % 60))
day=$(date -d "@$step" +%u) hh=$(date -d "@$step" +%-H) mm=$(date -d "@$step" +%-M)
psql_hub "update shijianbiao set on_hour = '$hh', on_min = '$mm' where number = '1';
  insert into kebiao_${day}01 (name) values ('R3')"
sleep $((step + 20 - $(date +%s)))
[ "$(psql_hub "select count(*) from Table_Log where caozuo = '定时课表向R3发送开机命令'")" = 1 ] \
  || fail "the schedule's step was not logged once: $(psql_hub "select name, caozuo from Table_Log where caozuo like '定时课表%'")"
[ "$(psql_hub "select console from torvel_schedule_step")" = console-b ] || fail "the step was not B's"
kaiji_on R3 || fail "R3 was not switched on"

# --- 4. B's link to the database cut (the controllers still reach it) ---
ip -n "$B" route add blackhole "$NET.254/32"
t_cut=$(now_ms)
wait_for 20000 lease_status "$A" a >/dev/null || fail "A does not take over after B's cut"
t_over=$(($(now_ms) - t_cut))
wait_for 10000 has_vip "$A" >/dev/null || fail "the server IP does not move to A"
t_vip2=$(($(now_ms) - t_cut))
has_vip "$B" && fail "the server IP is still on B"
# B's window thread may wait for its own statements on the lost connection first (up to the
# connection's timeout); what it does then no longer counts as active (test_lease: within 3 s).
wait_for 15000 grep -q "lost the lease, standing by" "$WORK/b.log" >/dev/null || fail "B does not give up the lease"
t_stop=$(($(now_ms) - t_cut))
echo "measured: cut B told it stands by after ${t_stop} ms; lease on A after ${t_over} ms, server IP after ${t_vip2} ms"
wait_for 5000 logged_takeover console-a console-b >/dev/null || fail "A's takeover is not logged with both names"
echo "power 1 on" >&7
wait_for 10000 kaiji_on R1 >/dev/null || fail "A does not store the reports"
ip -n "$B" route del blackhole "$NET.254/32"
sleep 2
lease_status "$B" b >/dev/null && fail "B holds the lease again"
echo "PASS (keepalived: ${KEEPALIVED:-no, the consoles move the address})"
exit 0
