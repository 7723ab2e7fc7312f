#!/bin/sh
# check-stripped.sh OBJDUMP LIMIT FILE...: each FILE carries no .debug_* section, is smaller than
# LIMIT bytes, and links (.gnu_debuglink) to .debug/<its name>.debug beside it, which holds its
# debug information. FILE keeps a symbol table, without which Wine's debugger cannot read the
# link's section name.
objdump="$1"; limit="$2"; shift 2
status=0
for file in "$@"; do
  name=$(basename "$file")
  size=$(wc -c < "$file")
  sections=$("$objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  echo "$name: $size bytes"
  if echo "$sections" | grep -q '^\.debug_'; then
    echo "  debug sections left in it: $(echo "$sections" | grep '^\.debug_' | tr '\n' ' ')"
    status=1
  fi
  if [ "$size" -ge "$limit" ]; then
    echo "  not under $limit bytes"
    status=1
  fi
  if ! echo "$sections" | grep -qx '\.gnu_debuglink'; then
    echo "  no .gnu_debuglink section"
    status=1
  fi
  if ! "$objdump" -t "$file" | grep -q '^\[ *0\]'; then
    echo "  no symbol table left"
    status=1
  fi
  debug="$(dirname "$file")/.debug/$name.debug"
  if ! "$objdump" -h "$debug" 2>/dev/null | grep -q ' \.debug_info '; then
    echo "  no debug information in $debug"
    status=1
  fi
done
exit $status
