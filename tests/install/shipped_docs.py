#!/usr/bin/env python3
"""Every path and manual that a shipped document names is one the package holds:
   shipped_docs.py REPO DEB_ROOT ZIP

DEB_ROOT is the .deb unpacked (its usr/ inside). Its documents are everything under
usr/share/doc/qvint/ and the man pages; the zip's are its README.txt and examples.
A document fails when it names
- an absolute path under /usr, /etc or /var that the package does not hold and this
  system does not have either (another package's file, as the license text, counts);
- a relative path whose first part is a file or folder of the source tree (docs/,
  scripts/, tools/, build-demo/ ...) and that does not resolve in the package, next to
  the document or in the documentation folder (examples/web/lesson.ini does);
- a Markdown link to a file that is not beside it in the package;
- a manual, name(N) or "man name", that neither the package nor this system has.
A relative Windows path in the zip's README.txt that begins with a folder of the zip
(examples\lan\lesson.qvs) must be in the zip."""
import gzip
import os
import re
import sys
import zipfile

DOC_DIR = 'usr/share/doc/qvint'
URL = re.compile(r'\b[a-z][a-z0-9+.-]*://[^\s)>\]"\'`]+')
ABSOLUTE = re.compile(r'(?<![\w.~$\\-])/(?:usr|etc|var)/[\w.+@/-]*')
RELATIVE = re.compile(r'(?<![\w.~$/\\-])(?:[\w.+-]+/)+[\w.+-]*')
LINK = re.compile(r'\]\(([^)\s]+)\)')
MANUAL = re.compile(r'\b([a-z][\w.-]*)\(([1-8])\)')
MAN_COMMAND = re.compile(r'\bman ([a-z][\w.-]*)\b')
WINDOWS_PATH = re.compile(r'(?<![\w:%\\])(?:[\w.-]+\\)+[\w.-]+')


def read_text(path):
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rb') as f:
        data = f.read()
    if b'\0' in data:
        return None
    return data.decode('utf-8', 'replace')


def plain(text, is_man):
    """The text a reader sees: without comments (roff's, HTML's), nor roff's escapes."""
    if not is_man:
        return re.sub(r'<!--.*?-->', '', text, flags=re.S)
    text = re.sub(r'^[.\']\\".*$', '', text, flags=re.M)
    text = re.sub(r'\\".*$', '', text, flags=re.M)
    text = re.sub(r'\\f[BIRP]', '', text)
    text = text.replace('\\-', '-').replace('\\(dq', '"').replace('\\e', '\\')
    return re.sub(r'^\.[A-Z]{1,2}\s?', '', text, flags=re.M)


def check_deb(repo, root):
    held = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            held.add('/' + os.path.relpath(os.path.join(folder, name), root))
    manuals = {}
    for path in held:
        match = re.match(r'^/usr/share/man/man([1-8])/(.+)\.\1(\.gz)?$', path)
        if match:
            manuals.setdefault(match.group(2), set()).add(match.group(1))
    tree_names = {n for n in os.listdir(repo) if not n.startswith('.')}
    documents = sorted(p for p in held if (p.startswith('/' + DOC_DIR + '/') or
                                            p.startswith('/usr/share/man/'))
                       and os.path.isfile(root + p))
    faults = []
    for document in documents:
        text = read_text(root + document)
        if text is None:
            continue
        is_man = document.startswith('/usr/share/man/')
        text = plain(text, is_man)
        here = os.path.dirname(document)

        def fault(what):
            faults.append(f'{document}: {what}')

        for match in LINK.finditer(text):
            target = match.group(1).split('#')[0]
            if not target or URL.match(target) or target.startswith('mailto:'):
                continue
            resolved = os.path.normpath(os.path.join(here, target))
            if resolved not in held:
                fault(f'links to {target}, which the package does not hold')
        text = URL.sub(' ', text)
        for match in ABSOLUTE.finditer(text):
            path = match.group(0).rstrip('.,:;')
            if path.rstrip('/') in held or path in held:
                continue
            if os.path.exists(path) and not path.startswith(('/' + DOC_DIR, '/usr/lib/')):
                continue  # another package's file, as the license text
            fault(f'names {path}, which the package does not hold')
        text = ABSOLUTE.sub(' ', text)
        for match in RELATIVE.finditer(text):
            path = match.group(0).rstrip('.,:;')
            first = path.split('/')[0]
            if first not in tree_names and not first.startswith('build'):
                continue  # not a name of the source tree: the user's own folder, say
            candidates = [os.path.normpath(os.path.join(base, path)).rstrip('/')
                          for base in (here, '/' + DOC_DIR)]
            if not any(c in held for c in candidates):
                fault(f'names {path}, a path of the source tree that the package does not hold')
        for name, section in MANUAL.findall(text):
            if section in manuals.get(name, set()):
                continue
            if any(os.path.exists(f'/usr/share/man/man{section}/{name}.{section}{ext}')
                   for ext in ('.gz', '')):
                continue
            fault(f'names the manual {name}({section}), which neither the package nor '
                  'this system has')
        for name in MAN_COMMAND.findall(text):
            if name not in manuals:
                fault(f'says "man {name}", which the package has no manual for')
    return faults


def check_zip(zip_path):
    archive = zipfile.ZipFile(zip_path)
    names = archive.namelist()
    top = names[0].split('/')[0]
    held = {n[len(top) + 1:].rstrip('/') for n in names}
    folders = {h.split('/')[0] for h in held if '/' in h}
    faults = []
    text = archive.read(f'{top}/README.txt').decode('cp1252')
    text = URL.sub(' ', text)
    for match in WINDOWS_PATH.finditer(text):
        path = match.group(0).rstrip('.,:;').replace('\\', '/')
        if path.split('/')[0] in folders and path.rstrip('/') not in held:
            faults.append(f'README.txt of {os.path.basename(zip_path)}: names '
                          f'{match.group(0)}, which the zip does not hold')
    for match in RELATIVE.finditer(text):
        first = match.group(0).split('/')[0]
        if first in ('docs', 'scripts', 'tools', 'src', 'tests', 'man', 'packaging', 'cmake') \
                or first.startswith('build-'):
            faults.append(f'README.txt names {match.group(0)}, a path of the source tree')
    return faults


def main():
    repo, root, zip_path = sys.argv[1:4]
    faults = list(dict.fromkeys(check_deb(repo, root) + check_zip(zip_path)))
    if faults:
        sys.exit('package test: shipped documents name what the package does not hold:\n  ' +
                 '\n  '.join(faults))
    print('package test: every path and manual that a shipped document names is there')


if __name__ == '__main__':
    main()
