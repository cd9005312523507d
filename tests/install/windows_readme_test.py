#!/usr/bin/env python3
"""The steps of the Windows zip's README.txt, followed under Wine as far as Wine goes:
   windows_readme_test.py ZIP QVCMI

- step 1: "qvhost.exe functions" loads QVInt.x32 and lists its 55 functions;
- step 3: the LAN check with check\\PARAM.CMI copied into the Windows directory: the
  lesson's expectations hold, its results are in C:\\QVIntCheck, and it leaves nothing in
  the Windows directory (PARAM.CMI is removed by the lesson);
- step 4: the Web check against QVCMI (the .deb's, standing in for the one in WSL)
  reached at http://localhost:PORT/.
Each command that the test runs must be written in README.txt as it is run (with 8080
for the port), so that the readme and the test cannot part. The Wine prefix is made in
a temporary folder and removed at the end. Needs wine (scripts/setup installs it)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

LIMIT = 180
HELD = re.compile(r'^(\d+) expectations: \1 held, 0 failed$', re.M)


def fail(message):
    sys.exit(f'windows readme test: {message}')


def main():
    zip_path, qvcmi = sys.argv[1], os.path.abspath(sys.argv[2])
    for tool in ('wine', 'wineboot', 'wineserver'):
        if shutil.which(tool) is None:
            fail(f'{tool} is not installed (run scripts/setup)')
    work = tempfile.mkdtemp(prefix='qvint-readme-')
    prefix = os.path.join(work, 'prefix')
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all',
               WINEDLLOVERRIDES='mscoree,mshtml=', LC_ALL='en_US.UTF-8')
    for name in ('DISPLAY', 'WAYLAND_DISPLAY'):
        env.pop(name, None)
    server = None
    try:
        archive = zipfile.ZipFile(zip_path)
        archive.extractall(work)
        folder = os.path.join(work, archive.namelist()[0].split('/')[0])
        readme = archive.read(archive.namelist()[0].split('/')[0] + '/README.txt')
        readme = readme.decode('cp1252').replace('\r\n', '\n')
        if not os.path.isfile(os.path.join(folder, 'qvhost.exe')):
            print('windows readme test: the zip has no qvhost.exe; skipped')
            return

        def written(command):
            if command not in readme:
                fail(f'README.txt does not give the command the test runs: {command}')

        for step in (['wineboot', '-i'],
                     ['wine', 'reg', 'add', r'HKCU\Software\Wine\Drivers', '/v', 'Graphics',
                      '/d', 'null', '/f']):
            subprocess.run(step, env=env, capture_output=True, timeout=LIMIT, check=True)
        for step in (['wineserver', '-k'], ['wineserver', '-w']):
            subprocess.run(step, env=env, capture_output=True, timeout=LIMIT)
        windows = os.path.join(prefix, 'drive_c', 'windows')

        def qvhost(*args):
            done = subprocess.run(['wine', 'qvhost.exe', *args], cwd=folder, env=env,
                                  capture_output=True, timeout=LIMIT)
            return done.returncode, done.stdout.decode('cp1252', 'replace').replace('\r\n', '\n')

        # Step 1: the DLL loads.
        written('qvhost.exe functions')
        status, out = qvhost('functions')
        if status != 0 or not re.search(r'^QVInt: 55 functions \(.*QVInt\.x32\)$', out, re.M):
            fail(f'qvhost.exe functions exited {status}:\n{out}')

        # Step 3: the LAN check.
        for command in (r'mkdir C:\QVIntCheck', r'copy check\PARAM.CMI %SystemRoot%\PARAM.CMI',
                        r'qvhost.exe run examples\lan\lesson.qvs', r'rmdir /s /q C:\QVIntCheck'):
            written(command)
        before = set(os.listdir(windows))
        check = os.path.join(prefix, 'drive_c', 'QVIntCheck')
        os.mkdir(check)
        shutil.copyfile(os.path.join(folder, 'check', 'PARAM.CMI'),
                        os.path.join(windows, 'PARAM.CMI'))
        status, out = qvhost('run', r'examples\lan\lesson.qvs')
        if status != 0 or not HELD.search(out):
            fail(f'the LAN check exited {status}:\n{out}')
        with open(os.path.join(check, 'RESULT.INI'), 'rb') as f:
            results = f.read().decode('cp1252').replace('\r\n', '\n').split('\n')
        if 'Score=90' not in results or 'Lesson_Status=P' not in results:
            fail(f'C:\\QVIntCheck\\RESULT.INI lacks the score or status: {results}')
        if not os.path.getsize(os.path.join(check, 'ITEMS.CSV')):
            fail('C:\\QVIntCheck\\ITEMS.CSV is empty')
        left = {n for n in os.listdir(windows) if n not in before}
        if left or os.path.exists(os.path.join(windows, 'PARAM.CMI')):
            fail(f'the LAN check left {sorted(left) or ["PARAM.CMI"]} in the Windows directory')
        for name in os.listdir(check):
            if 'C:\\QVIntCheck\\' + name not in readme:
                fail(f'the LAN check left C:\\QVIntCheck\\{name}, which README.txt does not name')

        # Step 4: the Web check against qvcmi, reached at http://localhost:PORT/.
        written("printf '%s\\n' 'a password' | qvcmi add-student S1042 --name \"Lee, Ann\" "
                '--password-stdin')
        written('qvcmi add-lesson WEB-1 --course SAFETY-101 --mastery 80 --param '
                '/usr/share/doc/qvint/examples/web/lesson.ini')
        written('qvcmi serve --listen 127.0.0.1:8080')
        written('qvcmi launch S1042 WEB-1 --server-url http://localhost:8080/')
        written('qvhost.exe run examples\\web\\lesson.qvs --launch "URL"')
        db = os.path.join(work, 'cmi.db')
        subprocess.run([qvcmi, 'add-student', 'S1042', '--name', 'Lee, Ann', '--password-stdin',
                        '--db', db], input=b'a password\n', check=True, timeout=LIMIT)
        subprocess.run([qvcmi, 'add-lesson', 'WEB-1', '--course', 'SAFETY-101', '--mastery',
                        '80', '--param', os.path.join(folder, 'examples', 'web', 'lesson.ini'),
                        '--db', db], check=True, timeout=LIMIT)
        server = subprocess.Popen([qvcmi, 'serve', '--listen', '127.0.0.1:0', '--db', db],
                                  stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        match = re.match(r'qvcmi listening on http://127\.0\.0\.1:(\d+)/', line)
        if not match:
            fail(f'qvcmi serve said {line!r}')
        port = match.group(1)
        url = subprocess.run([qvcmi, 'launch', 'S1042', 'WEB-1', '--server-url',
                              f'http://localhost:{port}/', '--db', db], capture_output=True,
                             text=True, check=True, timeout=LIMIT).stdout.strip()
        status, out = qvhost('run', r'examples\web\lesson.qvs', '--launch', url)
        if status != 0 or not HELD.search(out):
            fail(f'the Web check exited {status}:\n{out}')
        if f'POST http://localhost:{port}/ Command=GetParam -> IOStatus 0' not in out:
            fail(f'the Web check shows no GetParam to localhost:\n{out}')
        shown = subprocess.run([qvcmi, 'show', 'S1042', 'WEB-1', '--db', db], capture_output=True,
                               text=True, check=True, timeout=LIMIT).stdout
        if 'lesson_status: P' not in shown.split('\n'):
            fail(f'qvcmi holds no result of the Web check:\n{shown}')
        print('windows readme test: the DLL loads, and the LAN and the Web check of '
              'README.txt pass under Wine')
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=30)
        subprocess.run(['wineserver', '-k'], env=env, capture_output=True, timeout=LIMIT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
