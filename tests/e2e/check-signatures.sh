#!/bin/sh
# check-signatures.sh BINDIR ROOT.pem: every .dll and .exe in BINDIR carries a valid
# Authenticode signature that chains to the test root.
bin="$1"; root="$2"
status=0; count=0
for file in "$bin"/*.dll "$bin"/*.exe; do
  [ -e "$file" ] || continue
  count=$((count + 1))
  if ! osslsigncode verify -CAfile "$root" -in "$file" >/dev/null 2>&1; then
    echo "not validly signed: $file"
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "no binaries in $bin"; exit 1; }
echo "$count binaries checked"
exit $status
