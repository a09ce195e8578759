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

# Unity builds (CMake compiles a target's sources in batches, as one file each) take about a quarter
# off a preset's build. The native build and the 32-bit Windows deliverables keep one object per
# source, so that a source that compiles only beside its batch's neighbours (an include it lacks)
# still fails here. The setting is passed every time, so a build folder never keeps another run's.
unity_presets=" win64 linux-asan linux32 "

build_preset() {
  local preset=$1 since=$SECONDS unity=OFF
  [[ $unity_presets == *" $preset "* ]] && unity=ON
  echo "== build $preset"
  if ! { cmake --preset "$preset" -DCMAKE_UNITY_BUILD=$unity >"$log/configure-$preset.log" 2>&1 &&
         cmake --build --preset "$preset" -j "$jobs" >"$log/build-$preset.log" 2>&1; }; then
    echo "build of $preset failed:"; tail -n 40 "$log/configure-$preset.log" "$log/build-$preset.log"
    failed=$((failed + 1)); return 1
  fi
  took "build $preset" "$since"
}

# Runs a preset's suites into its log and keeps how long they took; prints nothing.
run_tests() {
  local preset=$1 since=$SECONDS; shift
  # Windows programs run one at a time: the GUI suites share one Wine desktop and clipboard.
  local parallel=$jobs
  [ "$preset" = win64 ] && parallel=1
  "$@" ctest --preset "$preset" -j "$parallel" --timeout 900 >"$log/test-$preset.log" 2>&1
  echo "   test $preset: $(duration $((SECONDS - since)))" >"$log/time-test-$preset"
}

# Prints a preset's failed suites, its ctest summary and time, and counts its cases.
report_tests() {
  local preset=$1
  echo "== test $preset"
  grep -E '\*\*\*(Failed|Exception|Timeout|Not Run)' "$log/test-$preset.log" | head -n 40
  grep -E 'tests passed, [0-9]+ tests? failed out of' "$log/test-$preset.log" | tail -n 1
  if ! count_ctest "$log/test-$preset.log"; then
    echo "ctest of $preset ended without its summary:"; tail -n 30 "$log/test-$preset.log"
  fi
  tee -a "$log/times.log" <"$log/time-test-$preset"
}

# The include order of the tree's rooms (scripts/include_graph.py says what it checks): one check.
python3 scripts/include_graph.py >"$log/include-graph.log" && passed=$((passed + 1)) || { failed=$((failed + 1)); cat "$log/include-graph.log"; }

# Fuzzes every target for a fixed time into the fuzz log; prints nothing.
run_fuzz() {
  local since=$SECONDS
  scripts/fuzz.sh "${VARBEK_FUZZ_SECONDS:-60}" --jobs "$jobs" >"$log/fuzz.log" 2>&1
  echo "   fuzz: $(duration $((SECONDS - since)))" >"$log/time-fuzz"
}

report_fuzz() {
  echo "== fuzz"
  while read -r verdict; do
    case $verdict in
      pass*) passed=$((passed + 1)) ;;
      fail*) failed=$((failed + 1)); echo "$verdict" ;;
    esac
  done < <(grep -E '^(pass|fail) ' "$log/fuzz.log")
  tee -a "$log/times.log" <"$log/time-fuzz"
}

# The Windows builds come first: the program's GUI tests and the export checks need them. The win64
# suites spend their time waiting on Wine and its windows more than computing, so they run beside
# the Linux builds and tests and are reported after them. Fuzzing runs for a fixed time, not a
# fixed amount of work, so it runs beside the 32-bit build (a busy machine only makes it try fewer
# inputs; an input is failed for a crash or a hang, never for being slow).
win64_tests=
fuzzing=
for preset in win32 win64 linux linux-asan linux32; do
  if build_preset "$preset"; then
    case $preset in
      win64) run_tests win64 scripts/with-wine.sh & win64_tests=$! ;;
      *) run_tests "$preset"; report_tests "$preset" ;;
    esac
    if [ "$preset" = linux-asan ] && [ -x scripts/fuzz.sh ] && [ -d build/linux-asan/fuzz ]; then
      run_fuzz & fuzzing=$!
    fi
  fi
done
if [ -n "$win64_tests" ]; then
  wait "$win64_tests"
  report_tests win64
fi
if [ -n "$fuzzing" ]; then
  wait "$fuzzing"
  report_fuzz
fi

echo "total time: $(duration $((SECONDS - started)))" | tee -a "$log/times.log"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
