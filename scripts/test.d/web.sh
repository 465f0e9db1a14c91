#!/usr/bin/env bash
# The web UI's own tests: the pure modules under node's test runner and the page in Chromium
# (playwright-core, tests/web/harness.js). The last line is "web: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/logs

if [ ! -d node_modules/playwright-core ]; then
  echo "web.sh: node_modules is missing (scripts/deps installs it)" >&2
  echo "web: 0 passed, 1 failed"
  exit 1
fi

log=build/logs/web-node.log
node --test --test-reporter=tap tests/web/*.test.js 2>&1 | tee "$log"
passed=$(grep -E '^# pass [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
failed=$(grep -E '^# fail [0-9]+' "$log" | tail -n 1 | awk '{print $3}')
if [ -z "$passed" ] || [ -z "$failed" ]; then
  echo "web.sh: node's test runner printed no summary" >&2
  passed=${passed:-0}
  failed=$((${failed:-0} + 1))
fi
echo "web: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
