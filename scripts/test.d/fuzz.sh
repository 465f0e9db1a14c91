#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a fixed time from a seed corpus. A target fails only when the fuzzer finds a
# crash; the last line is "fuzz: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${LORVEK_FUZZ_SECONDS:-30}
out=$root/build/fuzz
mkdir -p "$out"

cxx=$(command -v clang++-19 || true)
if [ -z "$cxx" ]; then
  echo "fuzz.sh: clang++-19 is missing (scripts/deps installs it)" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -Wno-deprecated-declarations -I"$root/src")

passed=0
failed=0

# parse_aac_mp4: the segment checker.
name=parse_aac_mp4
if "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      fuzz/parse_aac_mp4_fuzz.cpp src/segment/check.cpp -o "$out/$name" &&
   "$cxx" "${flags[@]}" fuzz/make_seeds.cpp src/segment/mp4.cpp -o "$out/make_seeds"; then
  rm -rf "$out/$name.corpus" "$out/$name.artifacts"
  mkdir -p "$out/$name.corpus" "$out/$name.artifacts"
  "$out/make_seeds" "$out/$name.corpus"
  if (cd "$out" && ASAN_OPTIONS=detect_leaks=1 ./"$name" -max_total_time="$seconds" -timeout=10 \
        -dict="$root/fuzz/mp4.dict" -artifact_prefix="$out/$name.artifacts/" -print_final_stats=1 \
        "$out/$name.corpus" >"$out/$name.log" 2>&1); then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units' "$out/$name.log" | sed "s/^/$name: /"
  else
    failed=$((failed + 1))
    echo "fuzz.sh: $name found a crash; its input is in $out/$name.artifacts" >&2
    tail -n 40 "$out/$name.log" >&2
  fi
else
  failed=$((failed + 1))
  echo "fuzz.sh: $name did not build" >&2
fi

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
