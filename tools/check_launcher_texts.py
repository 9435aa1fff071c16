#!/usr/bin/env python3
"""Lists the Chinese source texts of app/ and updates/ that have no row in the
built-in text table (language/text_table.cpp). Exit code 1 when any is missing."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
literal = r'"(?:[^"\\]|\\.)*"'
group = rf'((?:{literal}\s*)+)'


def join(chunk):
    return ''.join(bytes(m[1:-1], 'utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')
                   for m in re.findall(literal, chunk))


table = root / 'language' / 'text_table.cpp'
rows = set(join(m) for m in re.findall(r'\{\s*' + group + r',', table.read_text('utf-8')))

patterns = [rf'uiText\(\s*{group}\)', rf'bind\([^,]+,\s*"[A-Za-z]+",\s*{group}\)',
            rf'(?:items|headers)\([^{{]*\{{((?:\s*{literal}\s*,?)+)\}}', rf'const char\* \w+ =\s*{group};',
            rf'title = {group};']
missing = []
for path in sorted(list((root / 'app').glob('*.cpp')) + list((root / 'updates').glob('*.cpp'))):
    text = path.read_text('utf-8')
    for pattern in patterns:
        for chunk in re.findall(pattern, text):
            pieces = re.findall(literal, chunk) if ',' in chunk and 'items' in pattern else [chunk]
            for piece in pieces:
                source = join(piece)
                if source and not source.isascii() and source not in rows:
                    missing.append(f'{path.relative_to(root)}: {source}')
    for chunk in re.findall(rf'kPhrases = \{{((?:\s*{literal}\s*,?)+)\}}', text):
        for piece in re.findall(literal, chunk):
            if join(piece) not in rows:
                missing.append(f'{path.relative_to(root)}: {join(piece)}')
for line in missing:
    print(line)
sys.exit(1 if missing else 0)
