#!/usr/bin/env bash
# Installs everything the tool and its tests need from Debian 12's packages.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config file
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils
  firebird3.0-examples
  qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev libgl-dev libqt6sql6-sqlite libqt6sql6-ibase
  libgtest-dev googletest
  clang libclang-rt-14-dev ccache valgrind
  xvfb x11-utils xdotool imagemagick fonts-dejavu-core fonts-liberation
  librsvg2-bin lintian bash-completion
  libdtl-dev graphviz libgraphviz-dev
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # The server package would otherwise start a system-wide service; tests run
  # their own private server, so leave the system one alone if it cannot start.
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A Firebird 4.0 server for the tests, in a private Debian 13 root (once).
bash "$(dirname "$0")/setup-fb4.sh"
