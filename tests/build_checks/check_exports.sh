#!/bin/sh
# Requires the DLL's export table to hold exactly the six engine entry points, undecorated.
set -eu
objdump=$1
dll=$2
expected="varbek_compare_close
varbek_compare_init
varbek_compare_start
varbek_disasm
varbek_get_function
varbek_get_matched_function"
actual=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF; next} on && !/^\t\[/{on=0}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "export table of $dll:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "exports of $dll: ok"
