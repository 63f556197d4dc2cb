#!/bin/sh
# Runs under a virtual display: the program, which cannot start on a home folder without a post
# office, keeps its console window "(Inactive ...)"; a SIGTERM then ends the process with the
# failed start's status (1) instead of leaving the window waiting for a person.
# usage: inactive_term_test.sh QVSZEL WORK
set -u
qvszel=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home"
unset QVSZEL_HEADLESS INVOCATION_ID
# The virtual display may still be starting when the script runs: wait until it answers.
tries=0
until xwininfo -root >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ]; then
    echo "the display ${DISPLAY:-(none)} never answered" >&2
    exit 1
  fi
  sleep 0.1
done
QVSZEL_HOME="$work/home" "$qvszel" >"$work/out" 2>"$work/err" &
pid=$!
# Waits for the window titled "(Inactive ...)" on the display.
tries=0
until xwininfo -root -tree 2>/dev/null | grep -q '"(Inactive '; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
    echo "no inactive window: $(cat "$work/out" "$work/err")" >&2
    kill -KILL $pid 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
tries=0
while kill -0 $pid 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 60 ]; then
    echo "SIGTERM did not end the inactive window" >&2
    kill -KILL $pid
    exit 1
  fi
  [ $tries -eq 1 ] && kill -TERM $pid 2>/dev/null
  sleep 0.5
done
wait $pid
status=$?
if [ $status -ne 1 ]; then
  echo "exit status $status, expected 1: $(cat "$work/out" "$work/err")" >&2
  exit 1
fi
