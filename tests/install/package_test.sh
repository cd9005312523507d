#!/usr/bin/env bash
# The packages as a user gets them: tests/install/package_test.sh DEB ZIP
#   .deb  its dependencies are declared and satisfied here; the plug-in and its
#         desktop library lie in the private /usr/lib/<triplet>/qvint/, found through
#         the RUNPATH; installed into a scratch root (dpkg -x), or with dpkg -i when $CI
#         is set and we are root, the LAN example runs from the installed files through
#         the installed plug-in, which the installed qvhost finds by itself; qvcmi, the
#         compressed man pages and the documentation are there, and both programs give
#         the package's version; lintian (where installed) gives no tag at all, not
#         even with --info --pedantic (the hardening tags are informational); as
#         root, qvhost and qvcmi also run in a chroot without /proc that holds only
#         the package and the libraries it loads; the installed guide's commands
#         run a LAN and a Web lesson; every path and manual that a
#         shipped document names is in the package (tests/install/shipped_docs.py).
#   .zip  holds QVInt.x32 without debug sections (QVInt.x32.debug beside the zip,
#         linked from it), the examples, the readme and LICENSE.txt (the Apache
#         License 2.0 as Debian ships it) with CR LF line ends, and
#         qvhost.exe when the cross build made it; where Wine is installed, the steps
#         of its README.txt are followed (tests/install/windows_readme_test.py).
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

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private=lib/$triplet/qvint
examples=share/doc/qvint/examples
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in bin/qvhost bin/qvcmi $private/libqvint.so $private/libqvdesktop.so \
            share/man/man1/qvhost.1.gz share/man/man1/qvcmi.1.gz share/man/man7/qvint-functions.7.gz \
            share/doc/qvint/copyright share/doc/qvint/changelog.gz share/doc/qvint/README.md \
            $examples/lan/PARAM.CMI $examples/lan/lesson.qvs \
            $examples/web/lesson.qvs $examples/web/lesson.ini; do
  grep -qxF "./usr/$file" <<<"$contents" || fail "the package does not install $file"
done
# Nothing in the public library directories: the libraries are the plug-in's own.
if grep -E "^\./usr/lib/($triplet/)?[^/]+\.so" <<<"$contents"; then
  fail "the package puts libraries into a public library directory"
fi
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ \<[^@]+@[^@]+\>$ ]] || fail "Maintainer has no address: $maintainer"

if command -v lintian >/dev/null; then
  # Every tag counts, the informational and pedantic ones too: the hardening tags
  # (hardening-no-bindnow, hardening-no-fortify-functions) are informational only.
  lintian_out=$scratch/lintian.out
  status=0
  lintian --info --pedantic --fail-on error,warning,info,pedantic "$deb" >"$lintian_out" 2>&1 ||
    status=$?
  if [ "$status" != 0 ] || grep -qE '^[EWIP]: ' "$lintian_out"; then
    cat "$lintian_out" >&2
    fail "lintian --info --pedantic reports tags"
  fi
  echo "package test: lintian --info --pedantic: no tag (no error, warning, information or pedantic note)"
else
  echo "package test: lintian is not installed here; the package's lintian run is skipped"
fi

# Every path and manual that a shipped document names is in the package.
dpkg-deb -x "$deb" "$scratch/shipped"
python3 "$(dirname "$0")/shipped_docs.py" "$(cd "$(dirname "$0")/../.." && pwd)" \
  "$scratch/shipped" "$zip"

# The zip's README.txt followed under Wine: the DLL loads, the LAN check leaves its
# files where the readme says, the Web check reaches the .deb's qvcmi at localhost.
if command -v wine >/dev/null; then
  python3 "$(dirname "$0")/windows_readme_test.py" "$zip" "$scratch/shipped/usr/bin/qvcmi"
else
  echo "package test: wine is not installed here; the steps of the zip's README.txt are not tried"
fi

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
cp "$prefix/$examples/lan/PARAM.CMI" "$windir/"
out=$scratch/lan.out
status=0
(cd "$scratch" && env -u WINDIR "$prefix/bin/qvhost" run "$prefix/$examples/lan/lesson.qvs" \
  --windir "$windir") >"$out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$out" >&2; fail "the installed LAN example exited $status"; }
grep -qxF "plug-in QVInt: $prefix/$private/libqvint.so" "$out" ||
  { head -n 3 "$out" >&2; fail "qvhost did not load the installed plug-in"; }
grep -qE '^[0-9]+ expectations: [0-9]+ held, 0 failed$' "$out" || fail "expectations failed"
tr -d '\r' <"$windir/RESULT.INI" | grep -qx 'Score=90' || fail "RESULT.INI lacks the score"
[ -s "$windir/ITEMS.CSV" ] || fail "no interactions journal"

# A chroot without /proc, where the dynamic linker cannot learn a program's own
# $ORIGIN: the package's files and the system libraries they load, nothing else. Both
# programs must find their libraries there, and qvhost its plug-in. Needs root.
if [ "$(id -u)" = 0 ] && command -v chroot >/dev/null && command -v ldd >/dev/null; then
  jail=$scratch/jail
  dpkg-deb -x "$deb" "$jail"
  for elf in "$jail"/usr/bin/* "$jail/usr/$private"/*.so; do
    LD_LIBRARY_PATH=$jail/usr/$private ldd "$elf"
  done | grep -oE '/[^ ]+' | grep -v "^$jail" | sort -u | while read -r library; do
    mkdir -p "$jail$(dirname "$library")"
    cp -L "$library" "$jail$library"
  done
  [ ! -e "$jail/proc/self" ] || fail "the chroot has a /proc"
  mkdir -p "$jail/tmp/windir"
  cp "$jail/usr/$examples/lan/PARAM.CMI" "$jail/tmp/windir/"
  out=$scratch/chroot.out
  status=0
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$jail" /usr/bin/qvhost run "/usr/$examples/lan/lesson.qvs" \
    --windir /tmp/windir >"$out" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$out" >&2; fail "qvhost in a chroot without /proc exited $status"; }
  grep -qxF "plug-in QVInt: /usr/$private/libqvint.so" "$out" ||
    { head -n 3 "$out" >&2; fail "qvhost in a chroot without /proc did not load the installed plug-in"; }
  tr -d '\r' <"$jail/tmp/windir/RESULT.INI" | grep -qx 'Score=90' ||
    fail "qvhost in a chroot without /proc wrote no score"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$jail" /usr/bin/qvcmi add-student S1 --name "Ann Lee" --db /tmp/cmi.db ||
    fail "qvcmi in a chroot without /proc failed"
  echo "package test: qvhost and qvcmi run in a chroot without /proc"
else
  echo "package test: not root (or no chroot): the run in a chroot without /proc is skipped"
fi

# The installed guide followed as written: its sh blocks in order, with the installed
# programs (in a scratch install, its paths under /usr are taken there): a LAN and a
# Web lesson report.
guide_script=$scratch/guide.sh
{
  echo 'trap '"'"'kill $(jobs -p) 2>/dev/null || true'"'"' EXIT'
  awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on' "$prefix/share/doc/qvint/README.md"
} >"$guide_script"
[ "$prefix" = /usr ] || sed -i "s|/usr/|$prefix/|g" "$guide_script"
grep -q 'qvhost run' "$guide_script" || fail "the installed guide has no sh block that runs a lesson"
mkdir "$scratch/home"
out=$scratch/guide.out
status=0
(cd "$scratch/home" && env -u WINDIR HOME="$scratch/home" PATH="$prefix/bin:$PATH" \
  timeout 300 bash -e "$guide_script") >"$out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$out" >&2; fail "the installed guide's commands exited $status"; }
[ "$(grep -cE '^([0-9]+) expectations: \1 held, 0 failed$' "$out")" = 2 ] ||
  { cat "$out" >&2; fail "the installed guide's two lessons did not both hold every expectation"; }
for line in 'lesson_status: P' 'Score=90'; do
  grep -qxF "$line" <(tr -d '\r' <"$out") ||
    { cat "$out" >&2; fail "the installed guide's commands did not give: $line"; }
done
echo "package test: the installed guide's commands run a LAN and a Web lesson that report"

# The installed qvcmi runs: a student goes into a fresh database and shows again.
"$prefix/bin/qvcmi" add-student S1 --name "Ann Lee" --db "$scratch/cmi.db"
"$prefix/bin/qvcmi" add-lesson L1 --course C1 --db "$scratch/cmi.db"
"$prefix/bin/qvcmi" show S1 L1 --db "$scratch/cmi.db" | grep -qx 'name: Ann Lee' ||
  fail "the installed qvcmi does not show what it stored"

# One version everywhere: the package's is the one both programs give.
version=$(dpkg-deb -f "$deb" Version)
for program in qvhost qvcmi; do
  given=$("$prefix/bin/$program" --version)
  [ "$given" = "$program $version" ] || fail "$program --version says '$given', the package $version"
done

# The Windows archive.
python3 - "$zip" "$(dirname "$zip")/.." <<'PY'
import os, sys, zipfile
path, tree = sys.argv[1], sys.argv[2]
archive = zipfile.ZipFile(path)
names = archive.namelist()
top = names[0].split('/')[0]
examples = ['examples/lan/PARAM.CMI', 'examples/lan/lesson.qvs', 'examples/web/lesson.qvs',
            'examples/web/lesson.ini']
want = ['QVInt.x32', 'README.txt', 'LICENSE.txt', 'check/PARAM.CMI'] + examples
exe = [f for root, _, files in os.walk(tree) for f in files if f == 'qvhost.exe']
if exe:
    want.append('qvhost.exe')
missing = [w for w in want if f'{top}/{w}' not in names]
if missing:
    sys.exit(f'package test: {path} lacks {missing}')
for text_file in examples + ['README.txt', 'LICENSE.txt', 'check/PARAM.CMI']:
    text = archive.read(f'{top}/{text_file}')
    if text.count(b'\n') != text.count(b'\r\n') or text.count(b'\r') != text.count(b'\r\n'):
        sys.exit(f'package test: {text_file} in {path} does not end every line with CR LF')
# The license is the Apache License 2.0 as Debian ships it.
common = '/usr/share/common-licenses/Apache-2.0'
if os.path.isfile(common):
    with open(common, 'rb') as f:
        if archive.read(f'{top}/LICENSE.txt') != f.read().replace(b'\n', b'\r\n'):
            sys.exit(f'package test: LICENSE.txt in {path} is not the text of {common}')
# The PE section table of the DLL: no .debug_* section; a .gnu_debuglink naming the
# debug file, which lies beside the archive.
dll = archive.read(f'{top}/QVInt.x32')
pe = int.from_bytes(dll[0x3C:0x40], 'little')
count = int.from_bytes(dll[pe + 6:pe + 8], 'little')
optional = int.from_bytes(dll[pe + 20:pe + 22], 'little')
table = pe + 24 + optional
symbols = int.from_bytes(dll[pe + 12:pe + 16], 'little') + 18 * int.from_bytes(dll[pe + 16:pe + 20], 'little')
sections = []
for i in range(count):
    raw = dll[table + 40 * i:table + 40 * i + 8].rstrip(b'\0').decode()
    if raw.startswith('/'):  # a long name, in the string table after the symbols
        start = symbols + int(raw[1:])
        raw = dll[start:dll.index(b'\0', start)].decode()
    sections.append(raw)
debug = [s for s in sections if s.startswith('.debug')]
if debug:
    sys.exit(f'package test: QVInt.x32 in {path} carries debug sections {debug}')
if '.gnu_debuglink' not in sections:
    sys.exit(f'package test: QVInt.x32 in {path} has no debug link ({sections})')
if not os.path.isfile(os.path.join(os.path.dirname(path), 'QVInt.x32.debug')):
    sys.exit(f'package test: no QVInt.x32.debug beside {path}')
PY
echo "package test: the .deb installs and runs the LAN example; the .zip holds what it should"
