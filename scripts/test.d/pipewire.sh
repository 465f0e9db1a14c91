#!/usr/bin/env bash
# The recorder's PulseAudio tests once more against PipeWire's PulseAudio server (pipewire,
# wireplumber and pipewire-pulse, which the tests' own fixture starts in a private folder), on
# the dev build that scripts/test made. Skipped where pipewire-pulse is not installed. The last
# line is "pipewire: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."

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
line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$line" ]; then
  echo "pipewire: 0 passed, 1 failed"
  exit 1
fi
bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
echo "pipewire: $((total - bad)) passed, $bad failed"
[ "$bad" -eq 0 ]
