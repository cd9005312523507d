#!/usr/bin/env bash
# qvcmi's results pages in a real browser: tests/browser/results_pages_test.sh BUILD_DIR
#
# A live qvcmi on a free loopback port and a database of several attempts: a real Web
# lesson (examples/web) run through qvhost and the plug-in for a student whose name
# holds <script>, then attempts posted as lessons do, with a status and exit, a status
# outside the AICC vocabulary, a malformed request, a reply the server drops (and the
# request sent again), a request it refuses, and a second learner. Headless Chromium
# then loads each page type, and the DOM it built (--dump-dom) is checked: the text
# of each item the pages must show, the charts, and that the name shows as text with
# no script element anywhere. A copy of each page, with axe-core (tests/browser's npm
# package, which scripts/setup installs) and page_checks.js, is loaded in windows
# 1280 and 640 px wide (640 px: 1280 at 200 %): no WCAG 2.1 A or AA violation, every
# table captioned with scoped headings, links that say where they lead, a title that
# says what the page is, named scrolling boxes, a print stylesheet, no sideways
# scrolling at either width and cells that break words only in free text.
# With QV_SCREENSHOTS=DIR it leaves a PNG of each page in DIR, 1280 px wide.
#
# Chromium is $QV_CHROMIUM, else chromium on PATH (scripts/setup installs it). Where it
# is missing or cannot start, the test fails and says why; with QV_SKIP_BROWSER=1 it
# says why and is skipped (exit 0) instead. A missing axe-core fails the test, naming
# scripts/setup.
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

axe=$here/node_modules/axe-core/axe.min.js
[ -f "$axe" ] || fail "no axe-core in $here/node_modules (run scripts/setup, or npm ci there)"

db=$work/cmi.db
name='Lee, <script>alert("x")</script> Ann'
printf '%s\n' 'pw' | "$qvcmi" add-student S1042 --name "$name" --password-stdin --db "$db"
"$qvcmi" add-student S3000 --name 'Ben Ode' --db "$db"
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

sid_of() { local s=${1#*AICC_SID=}; echo "${s%%&*}"; }
# post SID COMMAND [AICC_DATA]: the reply body in $work/put.out; curl's status returned.
post() {
  local args=(--data-urlencode "command=$2" --data-urlencode "version=2.0"
              --data-urlencode "session_id=$1")
  if [ $# -ge 3 ]; then args+=(--data-urlencode "AICC_Data=$3"); fi
  curl -sS --noproxy '*' -o "$work/put.out" "${args[@]}" "$base" 2>"$work/curl.err"
}
expect_reply() {  # ERROR WHAT
  grep -q "^error=$1" "$work/put.out" || { cat "$work/put.out" >&2; fail "$2"; }
}

# S1042, attempt 1: the real lesson through qvhost and the plug-in (score 85).
url=$("$qvcmi" launch S1042 WEB-1 --db "$db")
"$qvhost" run "$root/examples/web/lesson.qvs" --windir "$work" --launch "$url" --timeout 20 \
  >"$work/lesson.out" 2>&1 || { cat "$work/lesson.out" >&2; fail "the Web lesson failed"; }
# Attempt 2: failed with the exit "logout", its own objective and comment; interactions
# with long unbroken values, which must not widen the page; a malformed PutParam.
sid=$(sid_of "$("$qvcmi" launch S1042 WEB-1 --db "$db")")
post "$sid" PutParam $'[Core]\r\nLesson_Status=failed,logout\r\nScore=60\r\nTime=00:07:00\r\n[Objectives_Status]\r\nJ_ID.1=OBJ-WEB\r\nJ_Status.1=failed\r\n[Comments]\r\n<1>Second try<e.1>'
expect_reply 0 "the second attempt was not stored"
long=$(printf 'x%.0s' $(seq 300))
post "$sid" PutInteractions $'"interaction_id","correct_response","student_response","result","note"\r\n'"\"Q3\",\"$long\",\"$long\",\"W\",\"$long\""
expect_reply 0 "the long interactions were not stored"
post "$sid" PutParam $'[Core]\r\nTime=later'
expect_reply 1 "the malformed PutParam was not refused"
# Attempt 3: the reply to its first PutInteractions is dropped, and the lesson sends the
# request again; a status "complete", which AICC reads by its first letter.
sid3=$(sid_of "$("$qvcmi" launch S1042 WEB-1 --drop PutInteractions:1 --db "$db")")
answer=$'"interaction_id","student_response","result"\r\n"Q9","b","W"'
if post "$sid3" PutInteractions "$answer"; then fail "the dropped reply came"; fi
post "$sid3" PutInteractions "$answer"
expect_reply 0 "the resent PutInteractions was not stored"
post "$sid3" PutParam $'[Core]\r\nLesson_Status=complete\r\nScore=100\r\nTime=00:04:00'
expect_reply 0 "the third attempt was not stored"
# Attempt 4: its first PutParam refused with error 3; then a status outside AICC's.
sid4=$(sid_of "$("$qvcmi" launch S1042 WEB-1 --refuse PutParam:1:3 --db "$db")")
post "$sid4" PutParam $'[Core]\r\nScore=10'
expect_reply 3 "the PutParam was not refused"
post "$sid4" PutParam $'[Core]\r\nLesson_Status=done\r\nScore=95\r\nTime=00:02:00'
expect_reply 0 "the fourth attempt was not stored"
# S3000, one attempt: passed with 100, a correct answer to Q9.
sid5=$(sid_of "$("$qvcmi" launch S3000 WEB-1 --db "$db")")
post "$sid5" PutParam $'[Core]\r\nLesson_Status=passed\r\nScore=100\r\nTime=00:03:00\r\n[Objectives_Status]\r\nJ_ID.1=OBJ-WEB\r\nJ_Status.1=passed'
expect_reply 0 "the second learner's attempt was not stored"
post "$sid5" PutInteractions $'"interaction_id","student_response","result"\r\n"Q9","a","C"'
expect_reply 0 "the second learner's interactions were not stored"
# A learner without an attempt, named in UTF-8 with markup.
utf8_name='Zoë Müller <b>x</b>'
"$qvcmi" add-student S2000 --name "$utf8_name" --db "$db"
launch_url=$("$qvcmi" launch S2000 WEB-1 --db "$db")

pair="student=S1042&lesson=WEB-1"
pages=(
  "index|$base"
  "student|${base}student?id=S1042"
  "lesson|${base}lesson?id=WEB-1"
  "results|${base}results?$pair"
  "results-1|${base}results?$pair&attempt=1"
  "results-2|${base}results?$pair&attempt=2"
  "results-3|${base}results?$pair&attempt=3"
  "log-1|${base}attempt?$pair&attempt=1"
  "log-2|${base}attempt?$pair&attempt=2"
  "log-3|${base}attempt?$pair&attempt=3"
  "log-4|${base}attempt?$pair&attempt=4"
  "launch|$launch_url"
  "missing|${base}lesson?id=NONE"
)
cp "$axe" "$here/page_checks.js" "$work/"
for entry in "${pages[@]}"; do
  page=${entry%%|*}
  page_url=${entry#*|}
  dump "$page_url" "$work/$page.html"
  # The copy with the checks, at 1280 px and at 640 px.
  curl -sS --noproxy '*' -o "$work/copy-$page.html" "$page_url"
  printf '%s\n' '<script src="axe.min.js"></script><script src="page_checks.js"></script>' \
    >>"$work/copy-$page.html"
  for width in 1280 640; do
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 90 "$chromium" "${flags[@]}" --user-data-dir="$profile" --window-size=$width,900 \
      --virtual-time-budget=30000 --dump-dom "file://$work/copy-$page.html" \
      >"$work/checks-$page-$width.html" 2>"$work/chromium.err" \
      || fail "Chromium could not check $page at $width px"
  done
  if [ -n "${QV_SCREENSHOTS:-}" ]; then
    mkdir -p "$QV_SCREENSHOTS"
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 60 "$chromium" "${flags[@]}" --user-data-dir="$profile" --window-size=1280,2400 \
      --hide-scrollbars --screenshot="$QV_SCREENSHOTS/$page.png" "file://$work/copy-$page.html" \
      >/dev/null 2>&1 || true
  fi
done
curl -sS --noproxy '*' -o "$work/lesson.csv" "${base}lesson.csv?id=WEB-1"
curl -sS --noproxy '*' -o "$work/interactions.csv" "${base}interactions.csv?$pair"
"$qvcmi" export S1042 WEB-1 --format json --db "$db" >"$work/export.json"

python3 - "$work" "$name" "$sid" "$utf8_name" "$launch_url" <<'PY'
import html, html.parser, json, re, sys

work, name, sid, utf8_name, launch_url = sys.argv[1:6]

class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.text, self.tags, self.points, self.links, self.skip = [], [], [], [], 0
        self.bars, self.failed_rows, self.repeat_rows, self.title = {}, 0, 0, ''
        self.in_title = False
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if tag in ('style', 'title'):
            self.skip += 1
        self.in_title = tag == 'title'
        if tag == 'circle' and attrs.get('class') == 'point':
            self.points.append((int(attrs['data-attempt']), float(attrs['cx']), float(attrs['cy']),
                                attrs['data-score']))
        if tag == 'a':
            self.links.append(attrs.get('href', ''))
        if tag == 'rect' and attrs.get('class') == 'bar':
            self.bars[attrs['data-range']] = int(attrs['data-count'])
        if tag == 'tr' and attrs.get('class') == 'failed':
            self.failed_rows += 1
        if tag == 'tr' and attrs.get('class') == 'repeat':
            self.repeat_rows += 1
    def handle_endtag(self, tag):
        if tag in ('style', 'title'):
            self.skip -= 1
        if tag == 'title':
            self.in_title = False
    def handle_data(self, data):
        if self.in_title:
            self.title += data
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
def has(dom, page, *texts):
    for text in texts:
        check(text in dom.all_text, f'{page}: no "{text}"')

for page in ('index', 'results', 'student', 'lesson', 'log-2'):
    dom = load(page)
    check('script' not in dom.tags, f'{page}: a script element')
    check(name in dom.all_text, f'{page}: the name is not shown as text')
    check(sid not in dom.raw, f'{page}: a session id')
    check('$argon2' not in dom.raw, f'{page}: a password hash')

# Each page type: the audit and the layout, at both widths.
titles = {}
for page in ('index', 'student', 'lesson', 'results', 'results-1', 'log-1', 'log-2', 'log-3',
             'launch', 'missing'):
    for width in (1280, 640):
        with open(f'{work}/checks-{page}-{width}.html', encoding='utf-8') as f:
            dumped = f.read()
        found = re.search(r'<pre id="qv-checks">(.*?)</pre>', dumped, re.S)
        if not found:
            failures.append(f'{page} at {width} px: axe-core did not finish')
            continue
        c = json.loads(html.unescape(found.group(1)))
        where = f'{page} at {width} px'
        check('error' not in c, f'{where}: axe-core failed: {c.get("error")}')
        for v in c.get('violations', []):
            failures.append(f'{where}: WCAG violation {v["id"]} ({v["help"]}) at {v["nodes"]}')
        check(c['width'] <= width, f'{where}: the page is {c["width"]} px wide')
        check(c['cellsBreakingWords'] == 0, f'{where}: {c["cellsBreakingWords"]} cells break words')
        for t in c['tables']:
            check(t['caption'] != '', f'{where}: a table without a caption')
            check(t['headings'] > 0 and t['unscoped'] == 0, f'{where}: table "{t["caption"]}" '
                  f'has {t["unscoped"]} of {t["headings"]} headings without a scope')
        for text in c['links']:
            check(not re.fullmatch(r'[0-9 ]*', text) and text != 'exchange log',
                  f'{where}: a link that reads "{text}"')
        for box in c['scrollBoxes']:
            check(box['name'] != '' and box['focusable'] and not box['cropped'],
                  f'{where}: a scrolling box {box}')
        check('nav' in c['print'] and 'display: none' in c['print'], f'{where}: no print style')
        check(c['title'].endswith(' - qvcmi'), f'{where}: the title "{c["title"]}"')
        titles[page] = c['title']
check(len(set(titles.values())) == len(titles), f'pages share a title: {titles}')
for page, words in (('index', 'Students and lessons'), ('student', 'Lessons of'),
                    ('lesson', 'Lesson report: WEB-1'), ('results', 'attempt 4'),
                    ('log-2', 'Exchange log of'), ('launch', 'Launch lesson WEB-1'),
                    ('missing', 'Not found')):
    check(words in titles.get(page, ''), f'{page}: the title "{titles.get(page)}"')

index = load('index')
has(index, 'index', 'WEB-1', 'SAFETY-101', 'Last activity', 'UTC')
check(any(l == '/results?student=S1042&lesson=WEB-1' for l in index.links),
      'index: no link to the results of S1042 in WEB-1')

# Everything per attempt: the latest shown, a switch to the others, each with its own.
results = load('results')
has(results, 'results', 'Attempt 4 (the latest)', 'Show attempt:', 'done (not an AICC status)',
    'failed, exit logout', 'completed', '1 failed exchange')
check('Second try' not in results.all_text, 'results: attempt 2\'s comment on attempt 4')
for n in (1, 2, 3):
    check(f'/results?student=S1042&lesson=WEB-1&attempt={n}' in results.links,
          f'results: no switch to attempt {n}')
check(results.failed_rows == 3, f'results: {results.failed_rows} attempts marked failed, not 3')
points = sorted(results.points)
check([(p[0], p[3]) for p in points] == [(1, '85'), (2, '60'), (3, '100'), (4, '95')],
      f'results: chart points {points}')
if len(points) == 4:
    check(points[0][1] < points[1][1], 'results: the attempts are not in order left to right')
    check(points[0][2] < points[1][2], 'results: 85 is not drawn above 60')
has(results, 'results', 'Score of each attempt: attempt 1 85, attempt 2 60', 'mastery 80',
    'Attempt', 'Score')
first = load('results-1')
has(first, 'results-1', 'Attempt 1', 'OBJ-WEB', 'passed', 'Clear and short',
    'More pictures, please', 'bookmark=7', 'Q1', 'Q2', 'colour', '00:05:00', 'choice',
    'fill-in', 'correct', 'Download the interactions of every attempt as CSV')
check('Second try' not in first.all_text, 'results-1: attempt 2\'s comment')
check('<e.1>' not in first.all_text, 'results-1: a comment with its markup')
check(any(link.startswith('/interactions.csv?') for link in first.links), 'results-1: no CSV link')
second = load('results-2')
has(second, 'results-2', 'Second try', 'failed', 'Q3', 'wrong')
check('Clear and short' not in second.all_text, 'results-2: attempt 1\'s comment')
third = load('results-3')
has(third, 'results-3', '1 of the 2 records are repeats', 'repeat')
check(third.repeat_rows == 1, f'results-3: {third.repeat_rows} repeated rows marked')

student = load('student')
has(student, 'student', 'WEB-1', 'in 3 of 4 attempts')

lesson = load('lesson')
has(lesson, 'lesson', 'Lesson report: WEB-1', 'Learners without an attempt', utf8_name, 'finished',
    'First access', 'Share correct', 'Q1', '100 %', 'UTC', 'Pass rate',
    '100 % (2 of 2 learners reached the mastery score 80 with their latest result)',
    'Mean score 97.5', 'Median score 97.5', 'Mean time', 'Median time',
    'Share passed', 'OBJ-WEB', 'done (not an AICC status)', 'failed, exit logout',
    '3 with failed exchanges', 'Latest score', 'Learners', '90\u2013100', '0\u20139')
check('b' not in lesson.tags, 'lesson: the name became markup')
check(lesson.bars.get('90-100') == 2 and sum(lesson.bars.values()) == 2,
      f'lesson: distribution bars {lesson.bars}')
check(lesson.failed_rows == 3, f'lesson: {lesson.failed_rows} attempts marked failed, not 3')
# Q9 was answered once by each learner; the resent request's copy is not counted.
check(re.search(r'Q9 2 1 50 % 2', lesson.all_text) is not None, 'lesson: Q9 not 2 answers, 1 correct')
check(re.search(r'Q9 b 1 50 % no', lesson.all_text) is not None, 'lesson: Q9\'s answer b')
check(any(link.startswith('/lesson.csv?') for link in lesson.links), 'lesson: no CSV link')

log1 = load('log-1')
order = [log1.all_text.find(c) for c in ('GetParam', 'PutParam', 'PutInteractions')]
check(-1 not in order and order == sorted(order), f'attempt 1: commands not in order ({order})')
check(log1.failed_rows == 0, 'attempt 1: a failure marked')
check('Student_Name=' + name in log1.all_text, 'attempt 1: the GetParam reply')
check('error=0 error_text=Successful' in log1.all_text, 'attempt 1: a reply without its head')
log2 = load('log-2')
check(log2.failed_rows == 1, f'attempt 2: {log2.failed_rows} failed rows marked')
has(log2, 'log-2', 'refused: error 1, Malformed AICC_Data', 'bad Time in [Core]')
log3 = load('log-3')
check(log3.failed_rows == 1, f'attempt 3: {log3.failed_rows} failed rows marked')
has(log3, 'log-3', 'no reply: the server carried the request out, then closed the connection '
    'without a reply')
check('error 0: Successful' not in log3.all_text, 'attempt 3: a dropped reply reads as a success')
log4 = load('log-4')
has(log4, 'log-4', 'refused: error 3, Refused by a qvcmi behaviour',
    'Lesson_Status "done" is not an AICC status (stored as given)')

launch = load('launch')
has(launch, 'launch', launch_url, "qvhost run LESSON.qvs --launch '" + launch_url + "'")

with open(f'{work}/lesson.csv', encoding='utf-8', newline='') as f:
    report = f.read()
for text in ('"S2000","Zoë Müller <b>x</b>","","no attempt"', '"pass_rate_percent","100"',
             '"mean_score","97.5"', '"median_score","97.5"', '"OBJ-WEB","2","1","50"',
             '"Q9","(all answers)","2","100","1","2"', '"90 to 100","2"',
             '"done (not an AICC status)"', '"failed","logout"'):
    check(text in report, f'lesson CSV: no {text}')
with open(f'{work}/interactions.csv', encoding='utf-8', newline='') as f:
    interactions = f.read()
check(interactions.startswith('"attempt","repeat","course_id","student_id",'),
      'interactions CSV: no attempt and repeat columns')
check('\r\n"3","repeat",' in interactions, 'interactions CSV: the repeated record not marked')
with open(f'{work}/export.json', encoding='utf-8') as f:
    record = json.load(f)
check([a['exit'] for a in record['attempts']][:2] == [None, 'logout'],
      f'export: exits {[a["exit"] for a in record["attempts"]]}')
check({c['attempt'] for c in record['comments']} == {1, 2}, 'export: comments without attempts')

if failures:
    sys.exit('browser test: ' + '\n  '.join(failures))
PY
echo "browser test: Chromium rendered the results pages as expected; axe-core found no WCAG 2.1 AA violation"
