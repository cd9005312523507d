#!/usr/bin/env bash
# qvcmi's results pages in a real browser: tests/browser/results_pages_test.sh BUILD_DIR
#
# A live qvcmi on a free loopback port, a real Web lesson (examples/web) run through
# qvhost and the plug-in for a student whose name holds <script>, and a second attempt
# with a lower score; then headless Chromium loads the pages and the DOM it built
# (--dump-dom) is checked: the rendered text, the chart's points, and that the name
# shows as text with no script element anywhere.
#
# Chromium is $QV_CHROMIUM, else chromium on PATH (scripts/setup installs it). Where it
# is missing or cannot start, the test fails and says why; with QV_SKIP_BROWSER=1 it
# says why and is skipped (exit 0) instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
qvhost=$build/tools/qvhost/qvhost
qvcmi=$build/tools/qvcmi/qvcmi
# Loopback only: no proxy between us and the server.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY WINDIR

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "browser test: $*" >&2; exit 1; }

# Chromium is not there to run: a failure, or a skip that the caller asked for.
no_browser() {
  if [ "${QV_SKIP_BROWSER:-}" = 1 ]; then
    echo "browser test skipped (QV_SKIP_BROWSER=1): $*"
    exit 0
  fi
  fail "$* (set QV_SKIP_BROWSER=1 to skip this test)"
}

chromium=${QV_CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chromium" ] || [ ! -x "$chromium" ]; then
  no_browser "no Chromium found (install Debian's chromium, run scripts/setup or set QV_CHROMIUM)"
fi
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --disable-extensions --no-default-browser-check)
# The sandbox cannot run as root.
if [ "$(id -u)" = 0 ]; then flags+=(--no-sandbox); fi

dump() {  # URL FILE: the DOM that Chromium built for URL, from a fresh profile
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 60 "$chromium" "${flags[@]}" --user-data-dir="$profile" --dump-dom "$1" \
    >"$2" 2>"$work/chromium.err"
}

if ! dump 'data:text/html,<p>ready</p>' "$work/probe.html" || ! grep -q '<p>ready</p>' "$work/probe.html"; then
  tail -n 3 "$work/chromium.err" | sed 's/^/  /' >&2
  no_browser "Chromium ($chromium) cannot start here (its last words above)"
fi

db=$work/cmi.db
name='Lee, <script>alert("x")</script> Ann'
printf '%s\n' 'pw' | "$qvcmi" add-student S1042 --name "$name" --password-stdin --db "$db"
"$qvcmi" add-lesson WEB-1 --course SAFETY-101 --mastery 80 --param "$root/examples/web/lesson.ini" \
  --db "$db"
"$qvcmi" serve --db "$db" --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
address=
for _ in $(seq 100); do
  read -r address <"$work/serve.out" && break
  address=
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { cat "$work/serve.err" >&2; fail "qvcmi did not start"; }
base=${address#qvcmi listening on }

# Attempt 1: the real lesson through qvhost and the plug-in (score 85).
url=$("$qvcmi" launch S1042 WEB-1 --db "$db")
"$qvhost" run "$root/examples/web/lesson.qvs" --windir "$work" --launch "$url" --timeout 20 \
  >"$work/lesson.out" 2>&1 || { cat "$work/lesson.out" >&2; fail "the Web lesson failed"; }
# Attempt 2: a lower score, posted as a lesson would.
url=$("$qvcmi" launch S1042 WEB-1 --db "$db")
sid=${url#*AICC_SID=}
sid=${sid%%&*}
curl -sS --noproxy '*' -o "$work/put.out" --data-urlencode "command=PutParam" \
  --data-urlencode "version=2.0" --data-urlencode "session_id=$sid" \
  --data-urlencode $'AICC_Data=[Core]\r\nLesson_Status=failed\r\nScore=60\r\nTime=00:07:00' "$base"
grep -q '^error=0' "$work/put.out" || fail "the second attempt was not stored"
# Interactions with long unbroken values, which must not widen the page past 1280 px;
# and a request that fails, which the attempt's log marks.
long=$(printf 'x%.0s' $(seq 300))
curl -sS --noproxy '*' -o "$work/put.out" --data-urlencode "command=PutInteractions" \
  --data-urlencode "version=2.0" --data-urlencode "session_id=$sid" \
  --data-urlencode $'AICC_Data="interaction_id","correct_response","student_response","result","note"\r\n'"\"Q3\",\"$long\",\"$long\",\"W\",\"$long\"" \
  "$base"
grep -q '^error=0' "$work/put.out" || fail "the long interactions were not stored"
curl -sS --noproxy '*' -o "$work/put.out" --data-urlencode "command=PutParam" \
  --data-urlencode "version=2.0" --data-urlencode "session_id=$sid" \
  --data-urlencode $'AICC_Data=[Core]\r\nTime=later' "$base"
grep -q '^error=1' "$work/put.out" || fail "the malformed PutParam was not refused"
# A learner without an attempt, named in UTF-8 with markup.
utf8_name='Zoë Müller <b>x</b>'
"$qvcmi" add-student S2000 --name "$utf8_name" --db "$db"

dump "$base" "$work/index.html"
dump "${base}results?student=S1042&lesson=WEB-1" "$work/results.html"
dump "${base}student?id=S1042" "$work/student.html"
dump "${base}lesson?id=WEB-1" "$work/lesson.html"
dump "${base}attempt?student=S1042&lesson=WEB-1&attempt=1" "$work/lesson-log.html"
dump "${base}attempt?student=S1042&lesson=WEB-1&attempt=2" "$work/attempt.html"
dump "${base}lesson/WEB-1?AICC_SID=x" "$work/launch.html"

# The width the results page takes in a window 1280 px wide: the page as served, with
# a script (which the served page's policy would forbid) that writes its width down.
curl -sS --noproxy '*' "${base}results?student=S1042&lesson=WEB-1" >"$work/width.html"
echo '<script>document.body.setAttribute("data-width", document.documentElement.scrollWidth)</script>' \
  >>"$work/width.html"
profile=$(mktemp -d "$work/profile.XXXXXX")
timeout 60 "$chromium" "${flags[@]}" --user-data-dir="$profile" --window-size=1280,900 \
  --dump-dom "file://$work/width.html" >"$work/width.dom" 2>"$work/chromium.err"
width=$(sed -n 's/.*data-width="\([0-9]*\)".*/\1/p' "$work/width.dom" | head -n 1)
[ -n "$width" ] || fail "the width of the results page could not be measured"
[ "$width" -le 1280 ] || fail "the results page is $width px wide in a 1280 px window"

python3 - "$work" "$name" "$sid" "$utf8_name" <<'PY'
import html.parser, sys

work, name, sid, utf8_name = sys.argv[1:5]

class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.text, self.tags, self.points, self.links, self.skip = [], [], [], [], 0
        self.bars, self.failed_rows = {}, 0
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if tag in ('style', 'title'):
            self.skip += 1
        if tag == 'circle' and attrs.get('class') == 'point':
            self.points.append((int(attrs['data-attempt']), float(attrs['cx']), float(attrs['cy']),
                                attrs['data-score']))
        if tag == 'a':
            self.links.append(attrs.get('href', ''))
        if tag == 'rect' and attrs.get('class') == 'bar':
            self.bars[attrs['data-range']] = int(attrs['data-count'])
        if tag == 'tr' and attrs.get('class') == 'failed':
            self.failed_rows += 1
    def handle_endtag(self, tag):
        if tag in ('style', 'title'):
            self.skip -= 1
    def handle_data(self, data):
        if not self.skip:
            self.text.append(data)

def load(page):
    with open(f'{work}/{page}.html', encoding='utf-8') as f:
        raw = f.read()
    dom = Dom()
    dom.feed(raw)
    dom.all_text = ' '.join(' '.join(dom.text).split())
    dom.raw = raw
    return dom

failures = []
def check(ok, what):
    if not ok:
        failures.append(what)

for page in ('index', 'results', 'student', 'lesson', 'attempt'):
    dom = load(page)
    check('script' not in dom.tags, f'{page}: a script element')
    check(name in dom.all_text, f'{page}: the name is not shown as text')
    check(sid not in dom.raw, f'{page}: a session id')
    check('$argon2' not in dom.raw, f'{page}: a password hash')

index = load('index')
check('WEB-1' in index.all_text and 'SAFETY-101' in index.all_text, 'index: the lesson')

results = load('results')
for text in ('Attempts', 'page 2', 'OBJ-WEB', 'passed', 'Clear and short', 'More pictures, please',
             'bookmark=7', 'Q1', 'Q2', 'colour', '00:05:00', '00:07:00', 'failed'):
    check(text in results.all_text, f'results: no "{text}"')
check(any(link.startswith('/interactions.csv?') for link in results.links), 'results: no CSV link')
points = sorted(results.points)
check([(p[0], p[3]) for p in points] == [(1, '85'), (2, '60')], f'results: chart points {points}')
if len(points) == 2:
    check(points[0][1] < points[1][1], 'results: the attempts are not in order left to right')
    check(points[0][2] < points[1][2], 'results: 85 is not drawn above 60')

student = load('student')
check('WEB-1' in student.all_text, 'student: the lesson')

for text in ('wrong', 'choice', 'fill-in', 'correct'):
    check(text in results.all_text, f'results: no "{text}"')
check('<e.1>' not in results.all_text, 'results: a comment with its markup')

lesson = load('lesson')
for text in ('Learners without an attempt', utf8_name, 'finished', 'First access', 'Share correct',
             'Q1', '100 %', 'UTC'):
    check(text in lesson.all_text, f'lesson: no "{text}"')
check('b' not in lesson.tags, 'lesson: the name became markup')
check(lesson.bars.get('60-69') == 1 and sum(lesson.bars.values()) == 1,
      f'lesson: distribution bars {lesson.bars}')
check(any(link.startswith('/lesson.csv?') for link in lesson.links), 'lesson: no CSV link')

lesson_log = load('lesson-log')
order = [lesson_log.all_text.find(c) for c in ('GetParam', 'PutParam', 'PutInteractions')]
check(-1 not in order and order == sorted(order), f'attempt 1: commands not in order ({order})')
check(lesson_log.failed_rows == 0, 'attempt 1: a failure marked')
check('Student_Name=' + name in lesson_log.all_text, 'attempt 1: the GetParam reply')
attempt = load('attempt')
check('failed' in attempt.all_text and attempt.failed_rows == 1,
      f'attempt: {attempt.failed_rows} failed rows marked')
check('bad Time in [Core]' in attempt.all_text, 'attempt: the error text')

launch = load('launch')
check('qvhost run' in launch.all_text, 'launch: the page does not say how to run the lesson')

if failures:
    sys.exit('browser test: ' + '; '.join(failures))
PY
csv=$(curl -sS --noproxy '*' "${base}interactions.csv?student=S1042&lesson=WEB-1")
[[ "$csv" == '"course_id","student_id",'* ]] || fail "the CSV download is not the interactions"
report=$(curl -sS --noproxy '*' "${base}lesson.csv?id=WEB-1")
grep -q '^"S2000","Zoë Müller <b>x</b>","","no attempt"' <<<"$report" \
  || fail "the lesson CSV lacks the learner without an attempt in UTF-8"
echo "browser test: Chromium rendered the results pages as expected"
