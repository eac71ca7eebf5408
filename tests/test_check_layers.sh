#!/usr/bin/env bash
# tools/check-layers.sh on small trees: passes one that points one way, fails (with the
# offending include lines) on a circle of three folders and on an include of app/.
set -euo pipefail
check=${1:-"$(dirname "$0")/../tools/check-layers.sh"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$tmp"/src/{app,core,link,sched}
echo '#include "link/Link.h"'   > "$tmp/src/app/main.cpp"
echo '#include "sched/Auto.h"'  > "$tmp/src/link/Link.cpp"
echo '#include "core/Db.h"'     > "$tmp/src/sched/Auto.cpp"
echo '#include <QString>'      > "$tmp/src/core/Db.h"
out=$(bash "$check" "$tmp/src") || fail "a tree that points one way was refused: $out"

# core -> link -> sched -> core: no two folders include each other directly.
printf '#include <QString>\n  #include "link/Link.h"\n' > "$tmp/src/core/Db.h"
if out=$(bash "$check" "$tmp/src"); then fail "a circle of three folders passed"; fi
grep -q 'core, link, sched' <<<"$out" || fail "the circle is not named: $out"
grep -q 'core -> link  src/core/Db.h:2: #include "link/Link.h"' <<<"$out" || fail "the include line is not shown: $out"

echo '#include <QString>' > "$tmp/src/core/Db.h"
echo '#include "app/Main.h"' > "$tmp/src/sched/Box.cpp"
if out=$(bash "$check" "$tmp/src"); then fail "an include of app/ passed"; fi
grep -q 'src/sched/Box.cpp:1: #include "app/Main.h"' <<<"$out" || fail "the app/ include is not shown: $out"
echo "PASS"
