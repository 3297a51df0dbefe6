#!/usr/bin/env bash
# check_install.sh <build dir> <prefix> <expected file list>
# Installs into an emptied prefix and compares the installed files with the list
# (nothing missing, nothing more: the virtual controller must not be installed), then
# checks the files' contents and runs the desktop validators that are present.
set -euo pipefail
build="$1" prefix="$2" expected="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

actual="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
wanted="$(LC_ALL=C sort "$expected")"
if [ "$actual" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
  fail "installed files differ from $expected (< expected, > installed)"
fi

[ -x "$prefix/bin/vk620" ] || fail "the program is not executable"
head -c 5 "$prefix/share/doc/vk620/VK620.pdf" | grep -q '%PDF-' || fail "the user guide is no PDF"
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/example.brimwell.vk620.png"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
rules="$prefix/lib/udev/rules.d/70-vk620-controller.rules"
# Every active line of the rule is limited to the controller.
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  echo "$line" | grep -q 'idVendor}=="0403"' || fail "udev line without the vendor: $line"
  echo "$line" | grep -q 'idProduct}=="6015"' || fail "udev line without the product: $line"
  echo "$line" | grep -q 'product}=="VC620"' || fail "udev line without the name: $line"
done <"$rules"
grep -q 'TAG+="uaccess"' "$rules" || fail "no uaccess tag"
grep -q 'ftdi_sio/unbind' "$rules" || fail "ftdi_sio is not kept off"
gzip -t "$prefix/share/doc/vk620/changelog.gz" "$prefix/share/man/man1/vk620.1.gz" ||
  fail "the changelog or the manual page is broken"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/example.brimwell.vk620.desktop"
else
  echo "note: desktop-file-validate not installed (desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic \
    "$prefix/share/metainfo/example.brimwell.vk620.metainfo.xml"
else
  echo "note: appstreamcli not installed (appstream)"
fi
echo "installed into $prefix:"
echo "$actual"
