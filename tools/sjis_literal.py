#!/usr/bin/env python3
"""Prints a text as a C++ literal of its Shift-JIS bytes (code page 932)."""
import sys

def literal(text):
    out, last_hex = [], False
    for c in text.encode('cp932'):
        ch = chr(c)
        if c >= 0x80 or c == 0x1B:
            out.append('\\x%02X' % c)
            last_hex = True
            continue
        if last_hex and ch in '0123456789abcdefABCDEF':
            out.append('" "')
        last_hex = False
        out.append({'\n': '\\n', '"': '\\"', '\\': '\\\\'}.get(ch, ch))
    return '"' + ''.join(out) + '"'

for arg in sys.argv[1:]:
    print(literal(arg.encode().decode('unicode_escape').encode('latin-1').decode('utf-8')))
