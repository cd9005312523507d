#!/usr/bin/env bash
# The packages as a user gets them: tests/install/package_test.sh DEB ZIP
#   .deb  its dependencies are declared and satisfied here; installed into a scratch
#         root (dpkg -x), or with dpkg -i when $CI is set and we are root, the LAN
#         example runs from the installed files through the installed plug-in, which
#         the installed qvhost finds by itself; qvcmi and the man pages are there.
#   .zip  holds QVInt.x32, the examples and the readme, and qvhost.exe when the cross
#         build made it.
set -euo pipefail
deb=$1
zip=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

# Dependencies: read from the libraries that the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6 libcurl4 libsqlite3-0 libsodium23; do
  [[ "$depends" == *"$needed "* || "$depends" == *"$needed," || "$depends" == *"$needed" ]] ||
    fail "Depends lacks $needed: $depends"
done
dpkg --dry-run -i "$deb" >/dev/null || fail "dpkg would not install $deb here"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in bin/qvhost bin/qvcmi lib/libqvint.so lib/libqvdesktop.so \
            share/man/man1/qvhost.1 share/man/man1/qvcmi.1 \
            share/qvint/examples/lan/PARAM.CMI share/qvint/examples/lan/lesson.qvs \
            share/qvint/examples/web/lesson.qvs share/qvint/examples/web/lesson.ini; do
  grep -qxF "./usr/$file" <<<"$contents" || fail "the package does not install $file"
done

if [ -n "${CI:-}" ] && [ "$(id -u)" = 0 ]; then
  dpkg -i "$deb" >/dev/null
  trap 'dpkg -P qvint >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  prefix=/usr
else
  dpkg-deb -x "$deb" "$scratch/unpacked"
  prefix=$scratch/unpacked/usr
fi

# The LAN example, from the installed files only, with no plug-in named.
windir=$scratch/windir
mkdir "$windir"
cp "$prefix/share/qvint/examples/lan/PARAM.CMI" "$windir/"
out=$scratch/lan.out
status=0
(cd "$scratch" && env -u WINDIR "$prefix/bin/qvhost" run "$prefix/share/qvint/examples/lan/lesson.qvs" \
  --windir "$windir") >"$out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$out" >&2; fail "the installed LAN example exited $status"; }
grep -qxF "plug-in QVInt: $prefix/lib/libqvint.so" "$out" ||
  { head -n 3 "$out" >&2; fail "qvhost did not load the installed plug-in"; }
grep -qE '^[0-9]+ expectations: [0-9]+ held, 0 failed$' "$out" || fail "expectations failed"
tr -d '\r' <"$windir/RESULT.INI" | grep -qx 'Score=90' || fail "RESULT.INI lacks the score"
[ -s "$windir/ITEMS.CSV" ] || fail "no interactions journal"

# The installed qvcmi runs: a student goes into a fresh database and shows again.
"$prefix/bin/qvcmi" add-student S1 --name "Ann Lee" --db "$scratch/cmi.db"
"$prefix/bin/qvcmi" add-lesson L1 --course C1 --db "$scratch/cmi.db"
"$prefix/bin/qvcmi" show S1 L1 --db "$scratch/cmi.db" | grep -qx 'name: Ann Lee' ||
  fail "the installed qvcmi does not show what it stored"

# The Windows archive.
python3 - "$zip" "$(dirname "$zip")/.." <<'PY'
import os, sys, zipfile
path, tree = sys.argv[1], sys.argv[2]
names = zipfile.ZipFile(path).namelist()
top = names[0].split('/')[0]
want = ['QVInt.x32', 'README.txt', 'examples/lan/PARAM.CMI', 'examples/lan/lesson.qvs',
        'examples/web/lesson.qvs', 'examples/web/lesson.ini']
exe = [f for root, _, files in os.walk(tree) for f in files if f == 'qvhost.exe']
if exe:
    want.append('qvhost.exe')
missing = [w for w in want if f'{top}/{w}' not in names]
if missing:
    sys.exit(f'package test: {path} lacks {missing}')
PY
echo "package test: the .deb installs and runs the LAN example; the .zip holds what it should"
