#!/usr/bin/env bash
# Sourced by test-all.sh: starts a throw-away PostgreSQL server on loopback and defines
# test-only ODBC data sources, then exports the TORVEL_TEST_* variables the data tests read.
# Nothing outside $TORVEL_TEST_ENV_DIR is changed; torvel_test_env_stop ends the server.
# Without root (no way to run the server as the postgres user) the server engines are skipped.

torvel_test_env_start() {
  TORVEL_TEST_ENV_DIR=$(mktemp -d /tmp/torvel-testenv.XXXXXX)
  chmod 755 "$TORVEL_TEST_ENV_DIR"
  local odbc_lib=/usr/lib/x86_64-linux-gnu/odbc
  [ -d "$odbc_lib" ] || odbc_lib=$(dirname "$(find /usr/lib -name 'libsqlite3odbc.so' | head -n1)")

  # ODBC: drivers and data sources of our own, found through ODBCSYSINI / ODBCINI.
  cat > "$TORVEL_TEST_ENV_DIR/odbcinst.ini" <<INI
[SQLite3]
Driver=$odbc_lib/libsqlite3odbc.so
[PostgreSQL Unicode]
Driver=$odbc_lib/psqlodbcw.so
INI
  cat > "$TORVEL_TEST_ENV_DIR/odbc.ini" <<INI
[QMTR]
Driver=SQLite3
Database=$TORVEL_TEST_ENV_DIR/odbc-sqlite.db
INI
  export ODBCSYSINI="$TORVEL_TEST_ENV_DIR" ODBCINI="$TORVEL_TEST_ENV_DIR/odbc.ini"
  export TORVEL_TEST_ODBC_DSN=QMTR

  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
  if [ "$(id -u)" -ne 0 ] || [ -z "$bin" ] || ! id postgres >/dev/null 2>&1; then
    echo "test-env: no PostgreSQL server (needs root and the postgresql package); server engines skipped"
    return 0
  fi
  local pgdir="$TORVEL_TEST_ENV_DIR/pg" port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$pgdir" && chown postgres "$pgdir"
  head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$TORVEL_TEST_ENV_DIR/pgpass"
  chmod 600 "$TORVEL_TEST_ENV_DIR/pgpass"
  runuser -u postgres -- "$bin/initdb" -D "$pgdir/data" -A scram-sha-256 --auth-local=trust -U postgres -E UTF8 >/dev/null
  # The settings live in the cluster, so that a test may stop and start it with pg_ctl alone.
  cat >> "$pgdir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$pgdir'
fsync = off
CONF
  runuser -u postgres -- "$bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w start >/dev/null
  # For the outage test: pg_ctl, the cluster and the user it runs as.
  export TORVEL_TEST_PG_BIN=$bin TORVEL_TEST_PG_DATA="$pgdir/data" TORVEL_TEST_PG_LOG="$pgdir/log" \
    TORVEL_TEST_PG_OS_USER=postgres
  local pw
  pw=$(cat "$TORVEL_TEST_ENV_DIR/pgpass")
  runuser -u postgres -- "$bin/psql" -h "$pgdir" -p "$port" -q -v ON_ERROR_STOP=1 -d postgres \
    -c "CREATE ROLE torvel LOGIN PASSWORD '$pw'" -c "CREATE DATABASE torvel OWNER torvel ENCODING 'UTF8'" \
    -c "CREATE DATABASE torvel_odbc OWNER torvel ENCODING 'UTF8'"
  export TORVEL_TEST_PG_HOST=127.0.0.1 TORVEL_TEST_PG_PORT=$port TORVEL_TEST_PG_DATABASE=torvel \
    TORVEL_TEST_PG_USER=torvel TORVEL_TEST_PG_PASSWORD_FILE="$TORVEL_TEST_ENV_DIR/pgpass"
  # psqlODBC takes its login from the data source; this ini lives only in the temporary folder.
  cat >> "$TORVEL_TEST_ENV_DIR/odbc.ini" <<INI
[QMTR_PG]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=torvel_odbc
Username=torvel
Password=$pw
INI
  chmod 600 "$TORVEL_TEST_ENV_DIR/odbc.ini"
  export TORVEL_TEST_ODBC_PG_DSN=QMTR_PG
  echo "test-env: PostgreSQL on 127.0.0.1:$port, ODBC data sources QMTR and QMTR_PG"
}

torvel_test_env_stop() {
  if [ -n "${TORVEL_TEST_PG_BIN:-}" ]; then
    runuser -u postgres -- "$TORVEL_TEST_PG_BIN/pg_ctl" -D "$TORVEL_TEST_ENV_DIR/pg/data" -m fast -w stop >/dev/null || true
  fi
  [ -n "${TORVEL_TEST_ENV_DIR:-}" ] && rm -rf "$TORVEL_TEST_ENV_DIR"
}
