#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked Secret Service
# (gnome-keyring), a fresh HOME and a fresh XDG_RUNTIME_DIR, all removed afterwards.
set -euo pipefail
if [ -z "${LORVEK_INSIDE_KEYRING:-}" ]; then
  dir=$(mktemp -d /tmp/lorvek-keyring.XXXXXX)
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" LORVEK_INSIDE_KEYRING=1 \
    dbus-run-session -- "$0" "$@"
  exit $?
fi
printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
exec "$@"
