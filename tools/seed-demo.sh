#!/usr/bin/env bash
# Fills a data directory's SQLite database with N demo classrooms (default 50): ten to a
# group, generations alternating, controllers on 127.0.1.x, modules on 127.0.2.x. Every
# projector has a lamp life of 3000 hours; the lamps of 12, 17 and 23 are due.
# Usage: tools/seed-demo.sh DATA_DIR [N]
set -euo pipefail
dir=$1
count=${2:-50}
{
  echo "begin;"
  for n in $(seq 1 "$count"); do
    group=$(( (n - 1) / 10 + 1 ))
    if (( n % 2 )); then ver="10版本"; else ver="09版本"; fi
    used=$(( n * 97 ))
    case $n in 12|17|23) used=$(( 180000 + n * 7 ));; esac
    echo "insert into KONGZHI (lianjie,name,ctl_ip,computer_ip,kaiji,tou,video,[note],tai,chuanglian,dengguang1,dengguang2,luxiang,luyin,meiti,moni,shuzi,yinmu,shouming,shijian,Tree,Yichang,jiankong) values ('0','${group}号楼$(printf '%02d' "$n")室','127.0.1.$n','127.0.2.$n','0','0','0','0','0','0','0','0','0','0','0','0','0','0','180000','$used','${group}号楼','0','0');"
    echo "insert into ZKKIND (IPADDR, ZKKIND) values ('127.0.1.$n', '$ver');"
  done
  for g in $(seq 1 $(( (count + 9) / 10 ))); do echo "insert into zuming (name) values ('${g}号楼');"; done
  echo "commit;"
} | sqlite3 "$dir/torvel.db"
