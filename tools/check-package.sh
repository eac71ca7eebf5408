#!/usr/bin/env bash
# Checks a built Debian package: its fields, its dependencies, its file list and its desktop
# entry; with --install also installs it with apt and runs the installed programs.
# Usage: tools/check-package.sh [--install] build/torvel_VERSION_ARCH.deb
set -euo pipefail
install=0
if [ "${1:-}" = --install ]; then install=1; shift; fi
deb=${1:?usage: check-package.sh [--install] PACKAGE.deb}
fail() { echo "check-package: $*" >&2; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = torvel ] || fail "package name is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
field Version | grep -Eq '^[0-9]+\.[0-9]+' || fail "version '$(field Version)'"
depends=$(field Depends)
# Computed from the programs' libraries (dpkg-shlibdeps), and the plugins named by hand.
for dep in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6sql6 \
           libqt6multimedia6 libsodium23 libxlsxwriter libqt6sql6-sqlite libqt6svg6 \
           gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav \
           fonts-noto-cjk; do
  grep -Eq "(^|[ ,|])$dep[0-9a-z.+-]*( |,|\$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
# Development packages and test tools are never needed at run time.
grep -q -- '-dev' <<<"$depends" && fail "Depends names a development package: $depends"
field Recommends | grep -q libqt6sql6-psql || fail "Recommends lacks the PostgreSQL driver"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/torvel ./usr/bin/torvel-sim ./usr/bin/torvel-sim-serial ./usr/share/applications/torvel.desktop \
         ./usr/share/icons/hicolor/scalable/apps/torvel.svg ./usr/share/icons/hicolor/48x48/apps/torvel.png \
         ./usr/share/icons/hicolor/256x256/apps/torvel.png ./usr/share/doc/torvel/README.md \
         ./usr/share/doc/torvel/copyright ./usr/share/doc/torvel/docs/main-window.png; do
  grep -qxF "$f" <<<"$contents" || fail "missing $f"
done
if grep -E 'fake-onvif|/test_|/bench_|\.a$|/include/' <<<"$contents"; then fail "test or build files in the package"; fi
grep -vE '^\./(usr/(bin|share/(applications|icons|doc))(/|$)|usr/?$|usr/share/?$|$)' <<<"$contents" \
  && fail "files outside the expected folders"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
desktop=$work/root/usr/share/applications/torvel.desktop
for line in 'Type=Application' 'Exec=torvel' 'Icon=torvel' 'Categories=Education;Network;'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -q '^Name=' "$desktop" && grep -q '^Name\[zh_CN\]=' "$desktop" || fail "desktop entry needs English and Chinese names"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
file "$work/root/usr/bin/torvel" | grep -q 'not stripped' && fail "torvel is not stripped"
echo "check-package: $deb: fields, dependencies, files and desktop entry are right"

[ "$install" = 1 ] || exit 0
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
installed_before=0
dpkg-query -W -f='${Status}' torvel 2>/dev/null | grep -q "install ok installed" && installed_before=1
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >/dev/null
cleanup_install() {
  [ "$installed_before" = 1 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq torvel >/dev/null
  rm -rf "$work"
}
trap cleanup_install EXIT
/usr/bin/torvel --version | head -n1 | grep -Eq '^torvel \(Torvel\) [0-9]' || fail "installed torvel --version"
/usr/bin/torvel --check --data-dir "$work/none" >/dev/null || { /usr/bin/torvel --check --data-dir "$work/none"; fail "installed torvel --check"; }
for p in torvel-sim torvel-sim-serial; do
  /usr/bin/$p --version | grep -Eq "^$p \(Torvel\) [0-9]" || fail "installed $p --version"
done
echo 'package check' | /usr/bin/torvel --init --data-dir "$work/home/data" || fail "installed torvel --init"
[ "$(stat -c %a "$work/home/data")" = 700 ] || fail "data directory is not owner-only"
[ "$(stat -c %a "$work/home/data/torvel.ini")" = 600 ] || fail "torvel.ini is not owner-only"
for f in torvel.db TR.db data.db; do [ -s "$work/home/data/$f" ] || fail "--init made no $f"; done
echo "check-package: installed with apt; torvel --version and torvel --init work"
