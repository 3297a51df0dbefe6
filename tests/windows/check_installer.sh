#!/usr/bin/env bash
# The Windows installer, end to end under wine, in a fresh wine prefix of its own:
#   tests/windows/check_installer.sh <windows build folder>
# Makes the installer with scripts/windows-package, installs it silently, runs the
# installed program (--version, --verify of a sealed and of a modified file, --report),
# checks its icon and version information, the Start menu entry and the registry
# ("Open with" offered, the spreadsheet's .csv default untouched), uninstalls it
# silently and checks that nothing of it is left. Exit 0 only when every check holds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 <windows build folder>" >&2; exit 2; }
build="$(cd "$1" && pwd)"
for tool in wine wineserver winepath wrestool iconv unzip python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (wine64 wine icoutils)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vk620-installer.XXXXXX")"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The installed program must find everything in its own folder: nothing from the
# caller's environment may point it at the build's Qt or choose its platform.
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_PLATFORM_PLUGIN_PATH QT_QPA_FONTDIR
cleanup() {
  wineserver -k 2>/dev/null || true # this test's own prefix only
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

started=$SECONDS
"$root/scripts/windows-package" "$build" "$work/out" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  echo "FAIL: scripts/windows-package" >&2
  exit 1
}
version="$(sed -n 's/^version=//p' "$build/packaging/windows/package.txt")"
installer="$work/out/VK620-Setup-$version-x64.exe"
[ -f "$installer" ] && [ -f "$work/out/VK620-$version-x64.zip" ] || { echo "FAIL: no installer or zip" >&2; exit 1; }
echo "packaged $version in $((SECONDS - started)) s: $(du -h "$installer" | cut -f1) installer"

wineboot -i >/dev/null 2>&1
wineserver -w
c="$WINEPREFIX/drive_c"
instdir="$c/Program Files/VK620 Cable Mapper"
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/VK620 Cable Mapper.lnk"
progid='Brimwell.VK620.Results'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VK620'

# The value of a registry entry (/ve: the default), as reg prints it; empty when absent.
regvalue() { # key, /v name | /ve
  wine reg query "$1" "${@:2}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ \{4\}[^ ].*    REG_[A-Z_]*    \{0,1\}//p' | head -n1
}
haskey() { wine reg query "$1" >/dev/null 2>&1; }

# The spreadsheet owns .csv before the program comes.
wine reg add 'HKLM\Software\Classes\.csv' /ve /d Excel.CSV /f >/dev/null 2>&1

# --- install ---
wine "$installer" /S && wineserver -w || fail "the installer exited with $?"
[ -d "$instdir" ] || { fail "nothing installed in Program Files"; exit 1; }

expected="$( (sed -n 's/^\(build\|qt\) \+[^ ]\+ \+\([^ ]\+\)$/\2/p' "$root/packaging/windows/files.txt"; echo uninstall.exe) | sort)"
installed="$(cd "$instdir" && find . -type f | sed 's|^\./||' | sort)"
if [ "$installed" = "$expected" ]; then
  pass "installed files are the list's and the uninstaller ($(echo "$installed" | wc -l))"
else
  fail "installed files differ from packaging/windows/files.txt:"
  diff <(echo "$expected") <(echo "$installed") >&2 || true
fi

# The portable zip holds the same files in one folder named after the version.
zipped="$(unzip -Z1 "$work/out/VK620-$version-x64.zip" | grep -v '/$' | sed "s|^VK620-$version-x64/||" | sort)"
[ "$zipped" = "$(echo "$expected" | grep -vx uninstall.exe)" ] && pass "the zip holds the same files" || {
  fail "the zip's files differ from the installed ones:"
  diff <(echo "$expected" | grep -vx uninstall.exe) <(echo "$zipped") >&2 || true
}

exe="$instdir/vk620.exe"
out="$(wine "$exe" --version 2>&1 | tr -d '\r')" && rc=0 || rc=$?
[ "$rc" = 0 ] && [ "$out" = "vk620 $version" ] && pass "--version says '$out'" ||
  fail "--version: exit $rc, '$out' (expected 'vk620 $version')"

cp "$root/tests/files/samples/built_in_key.csv" "$work/sealed.csv"
# The last cell changed by one digit: the seal must no longer hold.
python3 - "$work/sealed.csv" "$work/modified.csv" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = b.rindex(b',') + 1
b[at] = ord('2') if b[at] == ord('1') else ord('1')
open(sys.argv[2], 'wb').write(b)
PY
sealed="$(winepath -w "$work/sealed.csv")"
modified="$(winepath -w "$work/modified.csv")"
out="$(wine "$exe" --verify "$sealed" 2>&1 | tr -d '\r')" && rc=0 || rc=$?
[ "$rc" = 0 ] && [ "$out" = "$sealed: ok" ] && pass "--verify of a sealed file: '$out'" ||
  fail "--verify of a sealed file: exit $rc, '$out'"
out="$(wine "$exe" --verify "$modified" 2>&1 | tr -d '\r')" && rc=0 || rc=$?
[ "$rc" = 1 ] && [[ "$out" == "$modified: modified"* ]] && pass "--verify of a modified file: exit 1, '$out'" ||
  fail "--verify of a modified file: exit $rc, '$out' (expected exit 1, modified)"

out="$(wine "$exe" --report "$sealed" -o "$(winepath -w "$work/report.pdf")" 2>&1 | tr -d '\r')" && rc=0 || rc=$?
# A report drawn without fonts carries no text: it embeds no font file.
if [ "$rc" = 0 ] && head -c 5 "$work/report.pdf" 2>/dev/null | grep -q '%PDF-' && grep -aq '/FontFile2' "$work/report.pdf"; then
  pass "--report wrote a PDF with its text ($(du -h "$work/report.pdf" | cut -f1))"
else
  fail "--report: exit $rc, '$out', no PDF with embedded fonts"
fi

strings16() { wrestool -x --raw -t 16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '\n' | grep -v '^.\{0,1\}$'; }
info="$(strings16 || true)"
for pair in "ProductName=VK620 Cable Mapper" "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=vk620.exe"; do
  echo "$info" | grep -A1 -x "${pair%%=*}" | tail -n1 | grep -qx "${pair#*=}" ||
    fail "version information: ${pair%%=*} is not '${pair#*=}'"
done
wrestool -l -t 14 "$exe" | grep -q 'type=group_icon' && pass "vk620.exe carries its icon and version information" ||
  fail "vk620.exe carries no icon"

[ -f "$shortcut" ] && pass "Start menu entry" || fail "no Start menu entry at ${shortcut#"$c"/}"
[ "$(regvalue "$uninstall_key" /v DisplayVersion)" = "$version" ] && pass "Add/Remove Programs entry, version $version" ||
  fail "no Add/Remove Programs entry of version $version"
[[ "$(regvalue "$uninstall_key" /v QuietUninstallString)" == *'\uninstall.exe" /S' ]] || fail "no quiet uninstall command"
command='"C:\Program Files\VK620 Cable Mapper\vk620.exe" "%1"'
[ "$(regvalue 'HKCR\Applications\vk620.exe\shell\open\command' /ve)" = "$command" ] ||
  fail "Applications\\vk620.exe does not open a file with $command"
[ "$(regvalue "HKCR\\$progid\\shell\\open\\command" /ve)" = "$command" ] ||
  fail "the results file type does not open with $command"
if wine reg query 'HKCR\.csv\OpenWithProgids' /v "$progid" >/dev/null 2>&1; then
  pass "offered under Open with for .csv"
else
  fail ".csv\\OpenWithProgids does not list $progid"
fi
[ "$(regvalue 'HKCR\.csv' /ve)" = Excel.CSV ] && pass ".csv still opens with the spreadsheet" ||
  fail "the installer changed the .csv default to '$(regvalue 'HKCR\.csv' /ve)'"

# --- uninstall ---
# The uninstaller runs a copy of itself from the temporary folder: wait for the prefix.
wine "$instdir/uninstall.exe" /S && wineserver -w || fail "the uninstaller exited with $?"
[ ! -e "$instdir" ] && pass "install folder removed" || {
  fail "left in the install folder:"
  find "$instdir" >&2
}
[ ! -e "$shortcut" ] || fail "Start menu entry left behind"
haskey "$uninstall_key" && fail "Add/Remove Programs entry left behind"
haskey "HKCR\\$progid" && fail "results file type left behind"
haskey 'HKCR\Applications\vk620.exe' && fail "Applications\\vk620.exe left behind"
wine reg query 'HKCR\.csv\OpenWithProgids' /v "$progid" >/dev/null 2>&1 && fail "$progid left in .csv\\OpenWithProgids"
[ "$(regvalue 'HKCR\.csv' /ve)" = Excel.CSV ] || fail "the uninstaller took the .csv default away"
[ "$failures" = 0 ] && pass "uninstalled, nothing left behind, .csv untouched"

echo "$((SECONDS - started)) s"
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
