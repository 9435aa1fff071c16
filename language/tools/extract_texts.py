#!/usr/bin/env python3
"""Builds the English text table.

Reads the row list (Chinese source text, optional English) and looks up the
English of the other rows in the given documents, where they quote a text with
its English beside it: "中文" ("English"), "中文" (English "English") or "中文" / "English".
Rows found nowhere take their English from an overrides file (tab-separated:
Chinese, English; \\n for a line feed). Texts the code shows beyond the row list
come from the extra-rows file (same format) and follow the listed rows, in file
order; each needs its English with the same placeholders and a Chinese text of its
own, or nothing is written. Writes the C++ table source.

usage: extract_texts.py ROWS_FILE DOC... --overrides FILE --extra FILE --help-zh FILE
       --help-en FILE --out FILE [--report]
(ROWS_FILE: the row list, one '- "中文"' or '- "中文" → "English"' a line.)
"""
import argparse
import collections
import re
import sys

CJK = re.compile(r'[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]')
QUOTED = r'"([^"\n]*)"'
FOLLOWERS = [
    re.compile(r'\s*\((?:English )?' + QUOTED + r'\s*[,;)]'),
    re.compile(r'\s*/\s*' + QUOTED),
    re.compile(r'\)\s*/\s*' + QUOTED),          # tr("中文") / "English"
    re.compile(r'\s*→\s*' + QUOTED),
    re.compile(r'\s*\|\s*' + QUOTED + r'\s*\|'),  # table cells side by side
]
PLACEHOLDER = re.compile(r'%[1-9][0-9]?')


def read_rows(path):
    rows = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^- "([^"]*)"(?: → "([^"]*)")?\s*$', line.rstrip('\n'))
            if m:
                rows.append([m.group(1), m.group(2)])
            elif line.startswith('- the usage help text'):
                rows.append([None, None])
    return rows


def read_pairs(path):
    # Chinese<TAB>English a line; '#' starts a comment line.
    pairs = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            zh, en = line.split('\t')
            pairs.append((zh, en))
    return pairs


def candidates(zh, docs):
    found = collections.Counter()
    needle = '"' + zh + '"'
    for doc in docs:
        start = 0
        while True:
            i = doc.find(needle, start)
            if i < 0:
                break
            start = i + 1
            rest = doc[i + len(needle):i + len(needle) + 2000]
            for pattern in FOLLOWERS:
                m = pattern.match(rest)
                if m:
                    en = m.group(1)
                    if en != zh and (not CJK.search(en) or zh in ('语言 / Language',)):
                        found[en] += 1
                    break
    return found


def c_literal(text):
    out = []
    for ch in text:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '\n':
            out.append('\\n')
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('rows')
    ap.add_argument('docs', nargs='+')
    ap.add_argument('--overrides')
    ap.add_argument('--extra')
    ap.add_argument('--help-zh')
    ap.add_argument('--help-en')
    ap.add_argument('--out')
    ap.add_argument('--report', action='store_true')
    args = ap.parse_args()

    docs = [open(p, encoding='utf-8').read() for p in args.docs]
    rows = read_rows(args.rows)
    overrides = dict(read_pairs(args.overrides)) if args.overrides else {}

    missing = []
    for row in rows:
        zh, en = row
        if zh is None:
            row[0] = open(args.help_zh, encoding='utf-8').read().rstrip('\n').replace('\n', '\\n') if args.help_zh else ''
            row[1] = open(args.help_en, encoding='utf-8').read().rstrip('\n').replace('\n', '\\n') if args.help_en else ''
            continue
        if zh in overrides:
            row[1] = overrides[zh]
            continue
        if en is not None:
            continue
        found = candidates(zh, docs)
        if found:
            best = found.most_common()
            row[1] = best[0][0]
            if len(best) > 1 and args.report:
                print('several:', zh, best, file=sys.stderr)
        else:
            missing.append(zh)

    for zh, en in rows:
        if en is None:
            continue
        if PLACEHOLDER.findall(zh) != PLACEHOLDER.findall(en):
            print('placeholder mismatch:', zh, '|', en, file=sys.stderr)
    if args.extra:
        known = {zh for zh, _ in rows}
        for zh, en in read_pairs(args.extra):
            problem = ('no English' if not en else
                       'already a row' if zh in known else
                       'placeholders differ' if PLACEHOLDER.findall(zh) != PLACEHOLDER.findall(en) else None)
            if problem:
                sys.exit('extra row refused (' + problem + '): ' + zh)
            known.add(zh)
            rows.append([zh, en])
    if args.report:
        for zh in missing:
            print(zh)
        print(len(rows), 'rows,', len(missing), 'without English', file=sys.stderr)
    if args.out:
        with open(args.out, 'w', encoding='utf-8') as f:
            f.write(HEADER)
            for zh, en in rows:
                if en is None:
                    en = ''
                f.write('    {' + split_literal(zh.replace('\\n', '\n')) + ',\n     ' +
                        split_literal(en.replace('\\n', '\n')) + '},\n')
            f.write(FOOTER)


def split_literal(text):
    # Long texts are cut into adjacent literals at line feeds to stay within
    # every compiler's limit on one literal.
    if len(text) < 400:
        return c_literal(text)
    parts = text.split('\n')
    pieces = [p + '\n' for p in parts[:-1]] + [parts[-1]]
    return '\n     '.join(c_literal(p) for p in pieces if p != '')


HEADER = '''// Generated by language/tools/extract_texts.py; edit the overrides and regenerate.
// Chinese source texts with their English, in table order. The English
// translator keeps byte views into these literals, so they live for the whole run.
#include "language/text_table.h"

namespace {

constexpr UiTextRow rows[] = {
'''
FOOTER = '''};

}  // namespace

std::span<const UiTextRow> uiTextTable()
{
    return rows;
}
'''

if __name__ == '__main__':
    main()
