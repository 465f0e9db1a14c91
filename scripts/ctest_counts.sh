# Sourced by scripts/test and the suites of scripts/test.d that run ctest.
#
# ctest_counts LOG prints "PASSED FAILED" from ctest's summary line in LOG ("N% tests passed,
# F tests failed out of T"), "0 0" when ctest found no tests; it fails when LOG has no summary.
ctest_counts() {
  local log=$1 line total bad
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then echo "0 0"; return 0; fi
    return 1
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  echo "$((total - bad)) $bad"
}
