#!/usr/bin/env python3
"""Includes and calls run one way, from the top floor down.

Floors, bottom to top: platform; core and the module interfaces of src/game/; net; world; the front
end (render, models, effects, ui, which call each other); edit; the game modules; app. A file may
include only headers of its own floor or lower. With the engine library's object files given
(--objects, a ;-separated list, and --nm), it also checks what they call: a lower floor reaches a
higher one only through a function declared in one of its own headers (the narrow service the
higher side provides), never through a variable or a declaration written by hand in a source file.

Run from the source root; prints what climbs and fails when anything does.
"""
import argparse
import os
import re
import subprocess
import sys

FLOOR = {'platform': 0, 'core': 1, 'game': 1, 'net': 2, 'world': 3, 'render': 4, 'models': 4, 'effects': 4, 'ui': 4,
         'edit': 5, 'game/shooter': 6, 'game/rpg': 6, 'app': 7}

ALLOWED = set()


def room(path):
    p = path.split('src/', 1)[1]
    for k in ('game/shooter', 'game/rpg'):
        if p.startswith(k + '/'):
            return k
    return p.split('/')[0] if '/' in p else None


def sources():
    for root, _, files in os.walk('src'):
        for f in sorted(files):
            path = os.path.join(root, f)
            if room(path) in FLOOR:
                yield path


def target(root, name):
    """An include as the compiler finds it: beside the file first, then below src/."""
    for base in (root, 'src'):
        t = os.path.normpath(os.path.join(base, name))
        if os.path.exists(t):
            return t
    return None


def includeclimbs():
    rows = []
    for path in sources():
        a = room(path)
        for line in open(path, errors='replace'):
            m = re.match(r'\s*#include "([^"]+)"', line)
            if not m:
                continue
            t = target(os.path.dirname(path), m.group(1))
            if not t or not t.startswith('src/') or room(t) not in FLOOR or (a, t) in ALLOWED:
                continue
            if FLOOR[room(t)] > FLOOR[a]:
                rows.append('%s includes %s' % (path, t))
    return rows


def symbols(nm, obj, defined):
    args = [nm, '-C', '--defined-only' if defined else '--undefined-only', obj]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    result = []
    for line in out.splitlines():
        if defined:
            parts = line.split(' ', 2)
            if len(parts) == 3 and parts[1] in 'TDBR':  # strong definitions only
                result.append(parts[2])
        else:
            result.append(line.strip().split(' ', 1)[1])
    return result


def objectsource(obj):
    # CMake names an object after its source: .../src/world/mapload.cpp.o
    return 'src/' + obj.rsplit('/src/', 1)[1][:-2] if '/src/' in obj else None


def objectroom(obj):
    source = objectsource(obj)
    return room(source) if source else None


def declaredbelow(name, a, headers):
    pattern = re.compile(r'\b%s\s*\(' % re.escape(name))
    return any((FLOOR[room(h)] <= FLOOR[a] or (a, h) in ALLOWED) and pattern.search(text) for h, text in headers.items())


def callclimbs(objects, nm):
    objs = [o for o in objects if objectroom(o) in FLOOR]
    defs = {}
    for o in objs:
        for s in symbols(nm, o, True):
            defs.setdefault(s, set()).add(objectroom(o))
    # Declarations only: a name in a comment declares nothing.
    headers = {p: re.sub(r'//[^\n]*|/\*.*?\*/', '', open(p, errors='replace').read(), flags=re.S)
               for p in sources() if p.endswith('.h')}
    rows = []
    for o in objs:
        a = objectroom(o)
        for s in symbols(nm, o, False):
            rooms = defs.get(s)
            if not rooms or min(FLOOR[r] for r in rooms) <= FLOOR[a]:
                continue
            name = s.split('(')[0].split('::')[-1] if '(' in s else None
            if name and declaredbelow(name, a, headers):
                continue
            owner = '/'.join(sorted(rooms))
            if name:
                rows.append("%s calls %s's %s, which no header of its floor or below declares" % (objectsource(o), owner, s))
            else:
                rows.append("%s uses %s's variable %s" % (objectsource(o), owner, s))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--objects', default='')
    ap.add_argument('--nm', default='nm')
    opts = ap.parse_args()
    rows = includeclimbs()
    objects = [o for o in opts.objects.split(';') if o]
    if objects:
        rows += callclimbs(objects, opts.nm or 'nm')
    for r in rows:
        print(r)
    print('%d climbs' % len(rows))
    return 1 if rows else 0


if __name__ == '__main__':
    sys.exit(main())
