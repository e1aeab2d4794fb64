#!/usr/bin/env python3
"""Damage sweep: every tavdbf command over damaged copies of small tables.

Usage: damage_sweep.py TAVDBF [REPORT]  (SWEEP_LEVELS="4 7", SWEEP_JOBS=2)

Counts crashes, hangs, sanitizer reports, failed commands that changed a
file, reading commands that changed one, and silent partial results (a
reading command that exits 0 with fewer rows than the table holds). Not run
by scripts/test: it takes tens of minutes with the sanitizer build."""
import os, random, shutil, subprocess, sys, tempfile, collections, json
from concurrent.futures import ThreadPoolExecutor

TAVDBF = sys.argv[1]
OUT = sys.argv[2] if len(sys.argv) > 2 else '/tmp/sweep-report.txt'
ENV = dict(os.environ, ASAN_OPTIONS='detect_leaks=0:abort_on_error=0', UBSAN_OPTIONS='print_stacktrace=1')
ROWS = 60
random.seed(28)

def run(args, cwd, timeout=30):
    try:
        p = subprocess.run([TAVDBF] + args, cwd=cwd, capture_output=True, timeout=timeout, env=ENV)
        return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        return 'hang', '', ''

def make_base(root, level):
    d = os.path.join(root, 'base%s' % level)
    os.makedirs(d)
    fields = 'ID:N:6:0,NAME:C:20,PRICE:N:8:2,NOTE:M'
    assert run(['create', 't.dbf', '--fields', fields, '--level', level], d)[0] == 0
    with open(os.path.join(d, 'rows.csv'), 'w') as f:
        f.write('ID,NAME,PRICE,NOTE\n')
        for i in range(1, ROWS + 1):
            f.write('%d,name%03d,%d.25,%s\n' % (i, i * 37 % 100, i, 'memo %d' % i if i % 3 else ''))
    assert run(['import', 't.dbf', 'rows.csv'], d)[0] == 0
    assert run(['delete', 't.dbf', '--record', '5'], d)[0] == 0
    for tag, expr in (('NAME', 'NAME'), ('ID', 'ID')):
        assert run(['index', 'create', 't.dbf', tag, expr], d)[0] == 0
    with open(os.path.join(d, 'more.csv'), 'w') as f:
        f.write('ID,NAME,PRICE,NOTE\n900,added,1.5,new memo\n')
    return d

COMMANDS = [
    (['info', 't.dbf'], 'read'),
    (['info', 't.dbf', '--format', 'json'], 'read'),
    (['dump', 't.dbf', '--deleted'], 'dump'),
    (['dump', 't.dbf', '--format', 'json'], 'read'),
    (['dump', 't.dbf', '--format', 'sql'], 'read'),
    (['dump', 't.dbf', '--index', 'NAME', '--deleted'], 'dumpidx'),
    (['dump', 't.dbf', '--filter', "NAME='name037'"], 'read'),
    (['count', 't.dbf', '--deleted'], 'count'),
    (['locate', 't.dbf', 'NAME', 'name037'], 'read'),
    (['seek', 't.dbf', 'NAME', 'name037'], 'read'),
    (['seek', 't.dbf', 'ID', '7'], 'read'),
    (['eval', 'NAME', '--table', 't.dbf', '--record', '2'], 'read'),
    (['export', 't.dbf', 'o.sqlite', '--deleted'], 'export'),
    (['index', 'list', 't.dbf'], 'read'),
    (['index', 'check', 't.dbf'], 'read'),
    (['delete', 't.dbf', '--record', '3'], 'write'),
    (['recall', 't.dbf', '--record', '5'], 'write'),
    (['update', 't.dbf', '--set', 'NAME=zz,NOTE=changed memo', '--record', '4'], 'write'),
    (['update', 't.dbf', '--set', 'PRICE=3', '--filter', 'ID < 10'], 'write'),
    (['import', 't.dbf', 'more.csv'], 'write'),
    (['pack', 't.dbf'], 'write'),
    (['index', 'create', 't.dbf', 'PRICE', 'PRICE'], 'write'),
    (['index', 'rebuild', 't.dbf'], 'write'),
    (['index', 'rebuild', 't.dbf', 'NAME'], 'write'),
    (['index', 'drop', 't.dbf', 'ID'], 'write'),
    (['index', 'detach', 't.dbf'], 'write'),
]

def damages(base):
    """(name, function(dir)) pairs."""
    out = []
    sizes = {f: os.path.getsize(os.path.join(base, f)) for f in ('t.dbf', 't.mdx', 't.dbt')}
    dbf = open(os.path.join(base, 't.dbf'), 'rb').read()
    hl = dbf[8] | dbf[9] << 8
    rl = dbf[10] | dbf[11] << 8
    def cut(f, n):
        def go(d):
            p = os.path.join(d, f)
            with open(p, 'r+b') as h: h.truncate(n)
        return ('cut %s to %d' % (f, n), go)
    def poke(f, off, val):
        def go(d):
            p = os.path.join(d, f)
            with open(p, 'r+b') as h:
                h.seek(off); b = h.read(1)
                if not b: return
                h.seek(off); h.write(bytes([val(b[0])]))
        return ('%s[%d]' % (f, off), go)
    def remove(f):
        return ('remove %s' % f, lambda d: os.remove(os.path.join(d, f)))
    # data file: cuts at the header, descriptors, records, the tail
    for n in sorted({0, 1, 31, 32, 64, hl - 1, hl, hl + 3, hl + rl, hl + 3 * rl + 7, sizes['t.dbf'] - rl - 1, sizes['t.dbf'] - 1}):
        out.append(cut('t.dbf', n))
    for off in list(range(0, 32, 2)) + random.sample(range(32, hl), 10) + random.sample(range(hl, sizes['t.dbf']), 4):
        for val, tag in ((lambda b: b ^ 0x80, 'x80'),):
            name, go = poke('t.dbf', off, val)
            out.append((name + ' ' + tag, go))
    # index file
    for n in (0, 512, 2048, 2100, 2560, 3072, sizes['t.mdx'] - 512):
        out.append(cut('t.mdx', n))
    for off in random.sample(range(0, 2048), 6) + random.sample(range(2048, sizes['t.mdx']), 14):
        for val, tag in ((lambda b: b ^ 0x01, 'x01'),):
            name, go = poke('t.mdx', off, val)
            out.append((name + ' ' + tag, go))
    # memo file
    for n in (0, 100, 512, 700, sizes['t.dbt'] // 2):
        out.append(cut('t.dbt', n))
    for off in random.sample(range(0, sizes['t.dbt']), 6):
        name, go = poke('t.dbt', off, lambda b: 0xFF)
        out.append((name + ' ff', go))
    out += [remove('t.mdx'), remove('t.dbt')]
    return out

def snapshot(d):
    return {f: open(os.path.join(d, f), 'rb').read() for f in sorted(os.listdir(d)) if f not in ('out', 'err')}

def rows_in(kind, out):
    if kind == 'dump' or kind == 'dumpidx':
        return out.count('\n') - 1
    if kind == 'count':
        for line in out.splitlines():
            if line.startswith('visible: '): return int(line.split()[1])
    return None

def one(job):
    base, (dname, damage), (args, kind), full_rows, work = job
    d = tempfile.mkdtemp(dir=work)
    for f in os.listdir(base): shutil.copy(os.path.join(base, f), d)
    damage(d)
    before = snapshot(d)
    rc, out, err = run(args, d)
    after = snapshot(d)
    res = []
    if rc == 'hang': res.append('hang')
    elif rc < 0 or rc > 1: res.append('crash rc=%s' % rc)
    if 'Sanitizer' in err or 'runtime error:' in err: res.append('sanitizer')
    if rc != 0 and kind == 'write':
        # A failed command changes nothing (a failed export may leave no database).
        if before != after: res.append('failed-but-changed: ' + ','.join(f for f in set(before) | set(after) if before.get(f) != after.get(f)))
    if rc != 0 and kind != 'write' and before != after:
        res.append('reader-changed: ' + ','.join(f for f in set(before) | set(after) if before.get(f) != after.get(f)))
    if rc == 0 and kind in ('dump', 'dumpidx', 'count'):
        n = rows_in(kind, out)
        if n is not None and n < full_rows: res.append('partial %d of %d' % (n, full_rows))
    shutil.rmtree(d)
    return dname, ' '.join(args), rc, res, err.strip().splitlines()[-1:] if err.strip() else []

def main():
    root = tempfile.mkdtemp(prefix='sweep')
    work = os.path.join(root, 'work'); os.makedirs(work)
    jobs = []
    for level in os.environ.get('SWEEP_LEVELS', '4 7').split():
        base = make_base(root, level)
        full = ROWS  # rows with --deleted
        for dm in damages(base):
            for cmd in COMMANDS:
                jobs.append((base, ('L%s %s' % (level, dm[0]), dm[1]), cmd, full, work))
    random.shuffle(jobs)  # a run cut short still samples every damage and command
    totals = collections.Counter()
    findings = []
    with ThreadPoolExecutor(max_workers=int(os.environ.get('SWEEP_JOBS', '2'))) as ex:
        for dname, cmd, rc, res, last in ex.map(one, jobs):
            totals['runs'] += 1
            if totals['runs'] % 100 == 0:
                print(totals['runs'], 'of', len(jobs), flush=True)
            totals['failed' if rc != 0 else 'ok'] += 1
            if totals['runs'] % 50 == 0:
                with open(OUT, 'w') as f:
                    f.write(json.dumps(totals) + '\n' + '\n'.join(findings) + '\n')
            for r in res:
                key = r.split(':')[0].split(' ')[0]
                totals[key] += 1
                findings.append('%s | %s | rc=%s | %s | %s' % (dname, cmd, rc, r, last))
    with open(OUT, 'w') as f:
        f.write(json.dumps(totals) + '\n')
        f.write('\n'.join(findings) + '\n')
    print(json.dumps(totals))
    shutil.rmtree(root)

main()
