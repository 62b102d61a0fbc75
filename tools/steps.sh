# Sourced by the project's commands. Each step says in one line what it is doing, keeps the
# tools' output in a log under build-logs/, and shows that log only when the step fails.
logs=build-logs
mkdir -p "$logs"

# step "what it does" LOGNAME command...: runs the command with its output in
# build-logs/LOGNAME.log; on failure shows the end of the log and stops the script.
step() {
  local what=$1 log="$logs/$2.log" start=$SECONDS status=0
  shift 2
  printf '%s ... ' "$what"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    printf 'done (%ss)\n' $((SECONDS - start))
    return 0
  fi
  printf 'FAILED (log: %s)\n' "$log"
  tail -n 150 "$log"
  exit "$status"
}

# tests "what they are" BUILD_DIR [ctest options...]: runs a build's tests, says how many
# passed; on failure shows the output of the tests that failed.
tests() {
  local what=$1 dir=$2 status=0
  shift 2
  printf '%s ... ' "$what"
  ctest --test-dir "$dir" -j"${jobs:-$(nproc)}" "$@" >"$logs/$(basename "$dir")-tests.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    grep -o '[0-9]* tests failed out of [0-9]*' "$logs/$(basename "$dir")-tests.log" |
      sed 's/^0 tests failed out of \(.*\)/all \1 passed/'
    return 0
  fi
  printf 'FAILED\n'
  ctest --test-dir "$dir" --rerun-failed --output-on-failure "$@" 2>&1 | tail -n 300
  exit "$status"
}
