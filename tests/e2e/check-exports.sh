#!/bin/sh
# check-exports.sh OBJDUMP FILE: the library exports exactly the four host entry points.
objdump="$1"; file="$2"
names=$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed '1d' | sed -n 's/^.*\] //p' | sort | tr '\n' ' ')
want="CreateObject GetVersionNum GetVersionStr ReleaseObject "
if [ "$names" != "$want" ]; then
  echo "exports of $file: '$names', want '$want'"
  exit 1
fi
echo "exports of $file: $names"
