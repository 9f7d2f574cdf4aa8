#!/usr/bin/env python3
"""Groups the allocation (and free and lock) stacks a counting test wrote (QOR_COUNT_STACKS=1, standard error) by their
innermost frames and prints the most frequent first.

    QOR_COUNT_STACKS=1 build/tests/.../plugin_PluginProcessCountingTest --gtest_filter=... 2>stacks.txt
    tools/alloc-stacks.py build/tests/.../plugin_PluginProcessCountingTest stacks.txt [depth]
"""
import collections
import re
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program, stacks = sys.argv[1], sys.argv[2]
    depth = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    module = program.rsplit('/', 1)[-1]
    lines = [l.split()[1:] for l in open(stacks, errors="replace") if l.startswith(("ALLOC", "LOCK", "FREE"))]
    offsets = sorted({f.rsplit('+', 1)[1] for frames in lines for f in frames if f.rsplit('+', 1)[0] == module})
    names = {}
    if offsets:
        out = subprocess.run(['addr2line', '-f', '-C', '-e', program] + ['0x%x' % (int(o, 16) - 1) for o in offsets],
                             capture_output=True, text=True).stdout.split('\n')
        for i, o in enumerate(offsets):
            name = re.sub(r'\(.*', '', out[2 * i])
            parts = name.split('::')
            names[o] = '::'.join(parts[-2:])
    skip = ('countAllocation', 'countFree', 'writeStack', '__wrap', 'operator new', 'operator delete',
            'CSmallBlockAllocator::allocate', 'CSmallBlockAllocator::release', 'malloc', 'free')
    groups = collections.Counter()
    for frames in lines:
        chain = []
        for f in frames:
            mod, off = f.rsplit('+', 1)
            name = names.get(off, mod) if mod == module else mod
            if not chain and (not name or any(s in name for s in skip)):
                continue
            chain.append(name)
        groups[' < '.join(chain[:depth])] += 1
    for chain, count in groups.most_common(40):
        print(count, chain)
    return 0


if __name__ == '__main__':
    sys.exit(main())
