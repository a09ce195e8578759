#!/bin/sh
# Checks a Windows build of the program and the engine on the host:
#  - both import only system libraries;
#  - the program carries the main window, its menus, the icon group and the manifest;
#  - with a second program given (the other Windows build), both carry identical resources.
# Usage: check_program.sh OBJDUMP WINDRES PROGRAM ENGINE [OTHER_WINDRES OTHER_PROGRAM]
# Exits 77 (skipped) when the other program has not been built.
set -eu
objdump=$1 windres=$2 program=$3 engine=$4
other_windres=${5:-} other_program=${6:-}

allowed="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll"
status=0
for file in "$program" "$engine"; do
  for dll in $("$objdump" -p "$file" | awk '/DLL Name:/ {print tolower($3)}'); do
    case " $allowed " in
      *" $dll "*) ;;
      *) echo "$file imports $dll, which is not a system library"; status=1 ;;
    esac
  done
done

listing=$("$windres" -i "$program" -O rc)
for resource in "101 DIALOGEX 0, 0, 393, 273" "103 MENU" "106 MENU" "102 14 /\* RT_GROUP_ICON \*/" \
                "1 24 /\* RT_MANIFEST \*/"; do
  if ! printf '%s\n' "$listing" | grep -q "^$resource"; then
    echo "$program lacks the resource: $resource"; status=1
  fi
done

if [ -n "$other_program" ]; then
  if [ ! -f "$other_program" ]; then
    echo "skipped the resource comparison: $other_program not built"
    [ $status -eq 0 ] && exit 77
    exit $status
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  "$windres" -i "$program" -O res -o "$tmp/this.res"
  "$other_windres" -i "$other_program" -O res -o "$tmp/other.res"
  if ! cmp -s "$tmp/this.res" "$tmp/other.res"; then
    echo "the resources of $program and $other_program differ"; status=1
  else
    echo "resources of both builds: identical ($(wc -c <"$tmp/this.res") bytes)"
  fi
fi
[ $status -eq 0 ] && echo "imports and resources of $program: ok"
exit $status
