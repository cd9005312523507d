#!/usr/bin/env python3
"""The tables of LastError codes that the guides give list every code that the plug-in
sets, and no other:   last_error_tables.py REPO

The codes are the `kError... = 6NN` constants of src/; the tables are the README's
(troubleshooting), the installed guide's (packaging/README-installed.md) and the
Windows readme's (packaging/README-windows.txt)."""
import os
import re
import sys

GUIDES = {
    'README.md': r'^\| (6\d\d) \|',
    'packaging/README-installed.md': r'^\| (6\d\d) \|',
    'packaging/README-windows.txt': r'^  (6\d\d)  ',
}


def main():
    repo = sys.argv[1]
    codes = set()
    for folder, _, files in os.walk(os.path.join(repo, 'src')):
        for name in files:
            if name.endswith(('.h', '.cpp')):
                with open(os.path.join(folder, name), encoding='utf-8') as f:
                    codes |= set(re.findall(r'constexpr int32_t kError\w+ = (6\d\d);', f.read()))
    if not codes:
        sys.exit('no kError constants found under src/')
    faults = []
    for guide, row in GUIDES.items():
        with open(os.path.join(repo, guide), encoding='utf-8') as f:
            listed = set(re.findall(row, f.read(), re.M))
        if listed != codes:
            faults.append(f'{guide}: lacks {sorted(codes - listed)}, lists {sorted(listed - codes)} '
                          'that the plug-in does not set')
    if faults:
        sys.exit('\n'.join(faults))
    print(f'the {len(GUIDES)} guides list the {len(codes)} LastError codes the plug-in sets')


if __name__ == '__main__':
    main()
