#!/usr/bin/env bash
# Regenerates language/text_table.cpp, byte for byte the same from the same inputs:
# the row list (the "English text table" section of the design documents), the English
# the documents give beside their texts, the overrides, the extra rows the code added
# and the usage help.
#   language/tools/regenerate_text_table.sh DOCUMENTS_FOLDER
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
docs=${1:?usage: $0 DOCUMENTS_FOLDER}
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
# The section runs from its heading to the next top-level heading.
LC_ALL=C.UTF-8 awk '/^# .*: English text table$/ {inside = 1} inside && /^# / && !/: English text table$/ {inside = 0} inside' \
  "$docs"/*.md >"$rows"
[ -s "$rows" ] || { echo "no English text table in $docs" >&2; exit 1; }
python3 "$tools/extract_texts.py" "$rows" $(LC_ALL=C ls "$docs"/*.md) \
  --overrides "$tools/english_overrides.tsv" --extra "$tools/extra_rows.tsv" \
  --help-zh "$tools/usage_help.zh.txt" --help-en "$tools/usage_help.en.txt" \
  --out "$tools/../text_table.cpp"
