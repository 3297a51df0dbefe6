#!/usr/bin/env bash
# check_install.sh <build dir> <prefix> <expected file list> <sealed samples dir>
# Installs into an emptied prefix and compares the installed files with the list
# (nothing missing, nothing more: the virtual controller must not be installed), then
# checks the files' contents and runs the desktop validators and MIME tools that are
# present.
set -euo pipefail
build="$1" prefix="$2" expected="$3" samples="$4"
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

desktop="$prefix/share/applications/example.brimwell.vk620.desktop"
grep -qx 'MimeType=application/x-vk620-results;' "$desktop" || fail "the desktop entry takes no results files"
grep -qx 'Exec=vk620 %f' "$desktop" || fail "the desktop entry is not given the file"
grep -q '<mediatype>application/x-vk620-results</mediatype>' \
  "$prefix/share/metainfo/example.brimwell.vk620.metainfo.xml" || fail "the metainfo lists no results type"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$samples/built_in_key.csv" "$work/results.csv"
cp "$samples/organisation_key.csv" "$work/sealed-with-a-key.csv"
printf 'pair,status\n1,good\n2,open\n' >"$work/plain.csv"
# A CSV file whose first field happens to be the digest marker is still plain.
{ head -c 7 "$work/results.csv"; printf ',status\n1,good\n'; } >"$work/marker-only.csv"

# The installed program checks seals without a display or a driver.
verified="$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$work/home" \
  LD_LIBRARY_PATH= "$prefix/bin/vk620" --verify results.csv plain.csv)" && status=0 || status=$?
[ "$status" = 1 ] || fail "vk620 --verify exited $status (1 expected: one file is plain)"
[ "$verified" = "results.csv: ok
plain.csv: not a results file (it does not start with a results file's seal)" ] ||
  fail "vk620 --verify printed: $verified"

if command -v update-mime-database >/dev/null; then
  XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/share}" update-mime-database "$prefix/share/mime"
  [ -f "$prefix/share/mime/application/x-vk620-results.xml" ] ||
    fail "update-mime-database did not take in the results type"
  # The prefix's database first, and no user database in between; no desktop, so
  # xdg-mime asks the shared-mime-info tools rather than a desktop's own.
  mimeenv=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION
    -u GNOME_DESKTOP_SESSION_ID XDG_DATA_DIRS="$prefix/share:/usr/share"
    XDG_DATA_HOME="$work/data")
  tools=()
  # Without mimetype (libfile-mimeinfo-perl) xdg-mime falls back to file(1), which
  # knows nothing of the shared MIME database.
  if command -v xdg-mime >/dev/null && command -v mimetype >/dev/null; then
    tools+=(xdg-mime)
  else
    echo "note: xdg-mime or mimetype not installed (xdg-utils, libfile-mimeinfo-perl)"
  fi
  command -v gio >/dev/null && tools+=(gio)
  for tool in "${tools[@]}"; do
    for f in results.csv sealed-with-a-key.csv plain.csv marker-only.csv; do
      case "$tool" in
      xdg-mime) type="$("${mimeenv[@]}" xdg-mime query filetype "$work/$f")" ;;
      gio) type="$("${mimeenv[@]}" gio info -a standard::content-type "$work/$f" |
        sed -n 's/^ *standard::content-type: //p')" ;;
      esac
      case "$f" in
      plain.csv | marker-only.csv) want=text/csv ;;
      *) want=application/x-vk620-results ;;
      esac
      [ "$type" = "$want" ] || fail "$tool calls $f $type, not $want"
      echo "$tool: $f is $type"
    done
  done
else
  echo "note: update-mime-database not installed (shared-mime-info)"
fi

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
