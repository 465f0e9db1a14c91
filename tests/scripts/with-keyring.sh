#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked Secret Service
# (gnome-keyring), a fresh HOME and a fresh XDG_RUNTIME_DIR, all removed afterwards.
set -euo pipefail
if [ -z "${LORVEK_INSIDE_KEYRING:-}" ]; then
  dir=$(mktemp -d /tmp/lorvek-keyring.XXXXXX)
  # The keyring daemon is ended inside the session; a write it had under way may still land
  # while the folder goes, hence the second try.
  trap 'rm -rf "$dir" 2>/dev/null || { sleep 0.2; rm -rf "$dir" || true; }' EXIT
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  status=0
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" LORVEK_INSIDE_KEYRING=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
status=0
"$@" || status=$?
# The keyring daemons of this session (the one started above and any the bus activated)
# outlive the session bus on their own: end them with it. They are told apart from other
# sessions' daemons by their private runtime folder.
for pid in $(pgrep -x gnome-keyring-d 2>/dev/null || true); do
  environ=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ") || continue
  if grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" <<<"$environ"; then
    kill "$pid" 2>/dev/null || true
  fi
done
exit "$status"
