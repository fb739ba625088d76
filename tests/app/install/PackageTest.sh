#!/usr/bin/env bash
# The Debian package as lintian sees it, made by cpack from this build (the one
# the other tests ran, built with the distribution's flags) into a folder of its
# own. lintian must report no error and no warning, nor a program without the
# hardening (tags it counts as information); the package must hold the icon in
# every size a desktop asks for, and a manual page for every program.
# Skipped (77) without lintian.
#   PackageTest.sh BUILD_DIR
set -u
build=$1
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (scripts/install-deps.sh installs it): the package is not checked"
    exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack made no package"
    exit 1
fi
deb=$(echo "$out"/*.deb)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Root is warned against, not refused; the warning is not about the package.
lintian --display-info --tag-display-limit 0 "$deb" >"$out/lintian.txt" 2>&1
status=$?
cat "$out/lintian.txt"
[[ $status -eq 0 ]] || fail "lintian ended with status $status"
grep -E '^[EW]: ' "$out/lintian.txt" && fail "lintian reports errors or warnings"
grep -E '^I: .* hardening-' "$out/lintian.txt" && fail "a program lacks the distribution's hardening"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for size in 16 22 24 32 48 64 128 256; do
    grep -qx "./usr/share/icons/hicolor/${size}x${size}/apps/ibquenvale.png" <<<"$contents" ||
        fail "no ${size}x${size} icon"
done
for program in $(grep -E '^\./usr/bin/.' <<<"$contents"); do
    grep -qx "./usr/share/man/man1/${program##*/}.1.gz" <<<"$contents" || fail "no manual page for $program"
done

if [[ $failures -gt 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "$(basename "$deb"): lintian reports no error and no warning"
