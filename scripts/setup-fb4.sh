#!/usr/bin/env bash
# Sets up, once, a private root holding Debian 13's Firebird 4.0 server, for the
# tests that run against a Firebird 4 server on loopback. Debian 12 packages only
# Firebird 3.0, and Debian 13's binaries need a newer C library than Debian 12's,
# so the server runs inside a minimal Debian 13 root (chroot) of its own.
#
# The root lives outside the checkout (QV_FB4_ROOT, default
# /var/cache/ibquenvale/fb4-root); a root that is complete is left as it is. The
# tests find it through the same default or QV_FB4_ROOT, start its server on a
# free port with a SYSDBA password of their own, and stop it by its process id.
set -euo pipefail

root=${QV_FB4_ROOT:-/var/cache/ibquenvale/fb4-root}
stamp="$root/.quenvale-ready"
[ -f "$stamp" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if ! command -v debootstrap >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -q --no-install-recommends debootstrap
fi

# The mirror this machine's own packages come from.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)[[:space:]]*$/\1/p' \
           /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

echo "Setting up a Debian 13 root with the Firebird 4.0 server in $root (a few minutes, once)"
$SUDO rm -rf "$root"
$SUDO mkdir -p "$(dirname "$root")"
$SUDO debootstrap --variant=minbase trixie "$root" "$mirror" > /tmp/quenvale-debootstrap.log 2>&1 || {
  tail -n 20 /tmp/quenvale-debootstrap.log >&2
  exit 1
}
# No service may start inside the root: the tests start the server themselves.
printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$root/usr/sbin/policy-rc.d" > /dev/null
$SUDO chmod 755 "$root/usr/sbin/policy-rc.d"
$SUDO mount --bind /proc "$root/proc" 2>/dev/null || true
trap '$SUDO umount "$root/proc" 2>/dev/null || true' EXIT
$SUDO chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends firebird4.0-server firebird4.0-utils > /tmp/quenvale-fb4-apt.log 2>&1 || {
  tail -n 20 /tmp/quenvale-fb4-apt.log >&2
  exit 1
}
$SUDO chroot "$root" apt-get clean
$SUDO touch "$stamp"
echo "Firebird 4.0 root ready: $root"
