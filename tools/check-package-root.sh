#!/usr/bin/env bash
# Installs a built Debian package into a clean Debian 12 root (only the base system, made by
# mmdebstrap from this machine's apt sources) and runs the installed console there:
# torvel --version, torvel --init and torvel --check, which fails when anything the console
# loads at run time (a GStreamer element, a Qt SQL driver, the CJK font) did not come with
# the package's dependencies. Needs root (mmdebstrap's root mode). Packages this machine
# has already downloaded are copied into the root's apt cache, so only the rest is fetched.
# Usage: tools/check-package-root.sh build/torvel_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "${1:?usage: check-package-root.sh PACKAGE.deb}")
fail() { echo "check-package-root: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap --mode=root)"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing: tools/install-deps.sh installs it"

# The machine's own apt sources (one-line and deb822 files), so the root comes from the same mirror.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && grep -Eq '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt sources on this machine"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/torvel.deb"
cat >"$work/in-root.sh" <<'INROOT'
set -eu
export DEBIAN_FRONTEND=noninteractive HOME=/root LANG=C.UTF-8
apt-get install -y -qq /tmp/torvel.deb >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; exit 1; }
torvel --version | head -n1 | grep -Eq '^torvel \(Torvel\) [0-9]' || { echo "torvel --version failed"; exit 1; }
echo 'clean root' | torvel --init --data-dir /root/torvel-data >/tmp/init.log 2>&1 || { cat /tmp/init.log; echo "torvel --init failed"; exit 1; }
status=0
torvel --check --data-dir /root/torvel-data || status=$?
[ "$status" -eq 0 ] || { echo "torvel --check failed ($status)"; exit 1; }
INROOT
# Before installing: the .deb files apt will want that this machine has in its cache.
seed='chroot "$1" apt-get install -y --print-uris /tmp/torvel.deb 2>/dev/null | sed -n "s/^'"'"'[^'"'"']*'"'"' \([^ ]*\.deb\) .*/\1/p" | while read -r f; do [ -f "/var/cache/apt/archives/$f" ] && cp "/var/cache/apt/archives/$f" "$1/var/cache/apt/archives/" || true; done'
# Unsafe I/O and no manuals or translations: the root is thrown away, only its speed matters.
mmdebstrap --variant=minbase --mode=root --quiet \
  --dpkgopt=force-unsafe-io --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
  --aptopt='Acquire::Languages "none"' \
  --customize-hook="copy-in $work/torvel.deb $work/in-root.sh /tmp" \
  --customize-hook="$seed" \
  --customize-hook='chroot "$1" sh /tmp/in-root.sh' \
  bookworm /dev/null "${sources[@]}" || fail "the package does not install or run in a clean Debian 12 root"
echo "check-package-root: installed into a clean Debian 12 root; torvel --version, --init and --check pass there"
