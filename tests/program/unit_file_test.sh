#!/bin/sh
# The shipped systemd unit file passes systemd-analyze verify, with its ExecStart pointed at the
# program built here (verify checks that the program is there): no complaint at all is printed.
# Usage: unit_file_test.sh UNIT PROGRAM SCRATCH
set -eu
unit=$1 program=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
sed "s|^ExecStart=.*|ExecStart=$program|" "$unit" > "$scratch/qvszel.service"
grep -q '^Type=notify$' "$scratch/qvszel.service"
grep -q '^RestartForceExitStatus=3$' "$scratch/qvszel.service"
out=$(systemd-analyze verify "$scratch/qvszel.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "unit file verified"
