#!/usr/bin/env python3
"""A program's --help and its man page name the same commands and, per command, the same
options:   usage_agreement.py PROGRAM MANPAGE

--help gives the commands (the usage lines of PROGRAM --help) and each command's options
(everything that PROGRAM COMMAND --help prints). The man page gives the commands and
their options in its SYNOPSIS; a placeholder of a synopsis line (BEHAVIOUR) stands for
the options that its definition there lists, and "options" for those of the section
OPTIONS. Every option of the synopsis must also be described outside it. A placeholder
in --help (BEHAVIOUR) stands for the options of its definition in PROGRAM --help."""
import re
import subprocess
import sys

OPTION = re.compile(r'(?<![\w-])--[a-z][a-z0-9-]*')
PLACEHOLDER_DEF = re.compile(r'^\s*([A-Z][A-Z_]+):\s')
IGNORED = {'--help', '--version'}


def run(args):
    done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f'{" ".join(args)} exited {done.returncode}: {done.stderr}')
    return done.stdout


def options(text):
    return set(OPTION.findall(text)) - IGNORED


def roff_text(line):
    """A roff line as plain text: no request name, no escapes of font or hyphen."""
    line = re.sub(r'^\.[A-Z]{1,2}\s?', '', line)
    line = re.sub(r'\\f[BIRP]', '', line)
    line = line.replace('\\-', '-').replace('\\(dq', '"').replace('\\e', '\\')
    return line


def expand(text, definitions):
    found = options(text)
    for name, defined in definitions.items():
        if re.search(rf'\b{name}\b', text):
            found |= defined
    return found


def own_words(text, name):
    """TEXT without what it quotes of the other program's command lines ("run the
    lesson with qvhost run LESSON --launch URL"): from that program's name to the end
    of the line or parenthesis."""
    return re.sub(rf'\b(?!{name}\b)qv(?:host|cmi)\b[^)\n]*', '', text)


def help_side(program):
    name = program.rsplit('/', 1)[-1]
    whole = run([program, '--help'])
    definitions, commands, current = {}, {}, None
    for line in whole.splitlines():
        match = PLACEHOLDER_DEF.match(line)
        if match:
            current = match.group(1)
            definitions[current] = options(line[match.end():])
            continue
        if current and line.startswith(' ' * 6) and line.strip().startswith('['):
            definitions[current] |= options(line)
            continue
        current = None
        usage = re.match(rf'^\s+{name} ([a-z][a-z-]*)\b(.*)$', line)
        if usage:
            # A usage line may end in a description after two blanks or more.
            # A command may have a usage line of each form; their options add up.
            form = re.split(r'\s{2,}', usage.group(2).strip())[0]
            commands[usage.group(1)] = (commands.get(usage.group(1), '') + ' ' + form).strip()
    if not commands:
        sys.exit(f'{name} --help shows no usage line of a command')
    result = {}
    for command, top_usage in commands.items():
        text = own_words(run([program, command, '--help']), name)
        own = expand(text, definitions)
        usage_line = next((l for l in text.splitlines() if l.startswith('usage:')), '')
        top = expand(top_usage, definitions)
        if not top <= own:
            sys.exit(f'{name} --help gives {command} the options {sorted(top - own)}, '
                     f'which {name} {command} --help does not name')
        if usage_line and expand(usage_line, definitions) != top and '[options]' not in top_usage:
            sys.exit(f'the usage of {command} differs between {name} --help ({top_usage}) '
                     f'and {name} {command} --help ({usage_line})')
        result[command] = own
    return result


def man_side(path, name):
    sections, current = {}, None
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            if line.startswith('.SH '):
                current = line[4:].strip().strip('"')
                sections[current] = []
            elif current:
                sections[current].append(line)
    if 'SYNOPSIS' not in sections:
        sys.exit(f'{path} has no SYNOPSIS')
    entries, entry = [], []
    for line in sections['SYNOPSIS']:
        if line in ('.br', '.PP'):
            entries.append(entry)
            entry = []
        else:
            entry.append(roff_text(line))
    entries.append(entry)
    definitions, commands = {}, {}
    for entry in entries:
        if not entry:
            continue
        text = ' '.join(entry)
        match = re.match(r'^\s*([A-Z][A-Z_]+)\s*:', text)
        if match:
            definitions[match.group(1)] = options(text[match.end():])
            continue
        command = re.match(rf'^{name} ([a-z][a-z-]*)$', entry[0].strip())
        if command:
            commands[command.group(1)] = text
    listed = set()
    if 'OPTIONS' in sections:
        lines = sections['OPTIONS']
        for i, line in enumerate(lines):
            if line == '.TP' and i + 1 < len(lines):
                listed |= options(roff_text(lines[i + 1]))
    result = {}
    for command, text in commands.items():
        found = expand(text, definitions)
        if re.search(r'\boptions\b', text):
            found |= listed
        result[command] = found
    described = options(' '.join(roff_text(l) for s, lines in sections.items()
                                 if s not in ('NAME', 'SYNOPSIS') for l in lines))
    undescribed = set().union(*result.values()) - described if result else set()
    if undescribed:
        sys.exit(f'{path}: the SYNOPSIS names {sorted(undescribed)}, which no other '
                 'section describes')
    return result


def main():
    program, man = sys.argv[1], sys.argv[2]
    name = program.rsplit('/', 1)[-1]
    helps = help_side(program)
    pages = man_side(man, name)
    faults = []
    if set(helps) != set(pages):
        faults.append(f'commands: --help has {sorted(helps)}, {man} has {sorted(pages)}')
    for command in sorted(set(helps) & set(pages)):
        only_help = helps[command] - pages[command]
        only_man = pages[command] - helps[command]
        if only_help:
            faults.append(f'{name} {command}: --help names {sorted(only_help)}, '
                          f'the man page does not')
        if only_man:
            faults.append(f'{name} {command}: the man page names {sorted(only_man)}, '
                          f'--help does not')
    if faults:
        sys.exit('\n'.join(faults))
    print(f'{name}: --help and {man} agree on {len(helps)} commands and their options')


if __name__ == '__main__':
    main()
