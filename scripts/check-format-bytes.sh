#!/usr/bin/env bash
# Checks that the bytes of the table files (.DB .PX .MB .VAL .Xnn .Ynn) are read in one place,
# engine/paradox: every other folder takes tables, indexes, validity rules and values from the
# engine's types, so that a second reading cannot disagree with the first.
#
# Byte-level, and so for engine/paradox alone:
#   engine/paradox/format/bytes.h  little-endian integers at a pointer
#   engine/paradox/format/file.h   bounds-checked reads of a file at an offset
#   hdr:: and blk::          header.h's offsets into a file's header and its block headers;
#                            header.h itself stays open for TableHeader's parsed members
#   le16, le32, putLe16/32   bytes.h's readers, or a copy of them under the same name
# Open to all: codec.h (a value to a field's bytes and back, as Table::keyBound takes a key;
# it reads no file) and field.h (blobtail:: sizes a blob field in a schema).
# Tests, benchmarks and fuzzers stand outside the rule: they build and damage files byte by byte.
#
# Prints every include and use that breaks this and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r file; do
  [[ "$file" == engine/paradox/* ]] && continue
  if grep -HnE '^\s*#\s*include\s*"engine/paradox/format/(bytes|file)\.h"' "$file"; then status=1; fi
  # A comment may name an offset; code may not.
  if grep -HnE '\b(hdr|blk)::|\b(le16|le32|putLe16|putLe32)\b' "$file" | grep -vE '^[^:]+:[0-9]+:\s*//'; then
    status=1
  fi
done < <(find engine export database widgets workbench app tools -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

[ $status -eq 0 ] || echo "The lines above read table-file bytes outside engine/paradox: use the engine's types."
exit $status
