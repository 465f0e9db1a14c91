#!/usr/bin/env bash
# The recorder's PulseAudio tests once more against PipeWire's PulseAudio server (pipewire,
# wireplumber and pipewire-pulse, which the tests' own fixture starts in a private folder), on
# the dev build that scripts/test made. Skipped where pipewire-pulse is not installed. The last
# line is "pipewire: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/ctest_counts.sh
source scripts/ctest_counts.sh

if ! command -v pipewire-pulse >/dev/null || ! command -v wireplumber >/dev/null; then
  echo "pipewire.sh: pipewire-pulse is not installed, nothing run"
  echo "pipewire: 0 passed, 0 failed"
  exit 0
fi
if [ ! -x build/dev/tests/recorder_pulse_tests ]; then
  echo "pipewire.sh: build/dev/tests/recorder_pulse_tests is missing (the dev build failed?)" >&2
  echo "pipewire: 0 passed, 1 failed"
  exit 1
fi

mkdir -p build/logs
log=build/logs/pipewire-ctest.log
LORVEK_AUDIO_SERVER=pipewire ctest --test-dir build/dev -R '^(RecorderOnPulseAudio|PulseCapture)\.' \
  -j "$(nproc)" --output-on-failure 2>&1 | tee "$log"
# A log without a summary, or with no test found, is a failure here: these tests must run.
if ! counts=$(ctest_counts "$log") || [ "$counts" = "0 0" ]; then
  echo "pipewire: 0 passed, 1 failed"
  exit 1
fi
read -r good bad <<<"$counts"
echo "pipewire: $good passed, $bad failed"
[ "$bad" -eq 0 ]
