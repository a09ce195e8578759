#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every suite; prints how long each step took,
# then the total time, and ends with "N passed, M failed, K skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$SECONDS
bash scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
skipped=0
log=build/test-logs
mkdir -p "$log"
: >"$log/times.log"

duration() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# Prints and keeps how long a step took: "   STEP: 3m05s".
took() {
  local step=$1 since=$2
  echo "   $step: $(duration $((SECONDS - since)))" | tee -a "$log/times.log"
}

# ctest's closing line: "100% tests passed, 0 tests failed out of 15".
count_ctest() {
  local file=$1 line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$file" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$file"; then return 0; fi
    failed=$((failed + 1)); return 1
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  # Skipped cases (a missing optional input) are listed by ctest as "(Skipped)" and counted in the total.
  local skip
  skip=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$file")
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
}

build_preset() {
  local preset=$1 since=$SECONDS
  echo "== build $preset"
  if ! { cmake --preset "$preset" >"$log/configure-$preset.log" 2>&1 &&
         cmake --build --preset "$preset" -j "$jobs" >"$log/build-$preset.log" 2>&1; }; then
    echo "build of $preset failed:"; tail -n 40 "$log/configure-$preset.log" "$log/build-$preset.log"
    failed=$((failed + 1)); return 1
  fi
  took "build $preset" "$since"
}

test_preset() {
  local preset=$1 since=$SECONDS; shift
  echo "== test $preset"
  # Windows programs run one at a time: the GUI suites share one Wine desktop and clipboard.
  local parallel=$jobs
  [ "$preset" = win64 ] && parallel=1
  "$@" ctest --preset "$preset" -j "$parallel" --timeout 900 >"$log/test-$preset.log" 2>&1
  grep -E '\*\*\*(Failed|Exception|Timeout|Not Run)' "$log/test-$preset.log" | head -n 40
  grep -E 'tests passed, [0-9]+ tests? failed out of' "$log/test-$preset.log" | tail -n 1
  count_ctest "$log/test-$preset.log"
  took "test $preset" "$since"
}

# The Windows builds come first: the program's GUI tests and the export checks need them.
for preset in win32 win64 linux linux-asan linux32; do
  if build_preset "$preset"; then
    case $preset in
      win64) test_preset win64 scripts/with-wine.sh ;;
      *) test_preset "$preset" ;;
    esac
  fi
done

if [ -x scripts/fuzz.sh ] && [ -d build/linux-asan/fuzz ]; then
  echo "== fuzz"
  fuzz_since=$SECONDS
  while read -r verdict; do
    case $verdict in
      pass*) passed=$((passed + 1)) ;;
      fail*) failed=$((failed + 1)); echo "$verdict" ;;
    esac
  done < <(scripts/fuzz.sh "${VARBEK_FUZZ_SECONDS:-60}" --jobs "$jobs" | tee "$log/fuzz.log" | grep -E '^(pass|fail) ')
  took fuzz "$fuzz_since"
fi

echo "total time: $(duration $((SECONDS - started)))" | tee -a "$log/times.log"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
