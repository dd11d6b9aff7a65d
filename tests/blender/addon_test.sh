#!/usr/bin/env bash
# Runs addon_test.py in Blender headless, with Blender's user folders in WORK so that the
# add-on's installation leaves the home folder alone.
#   addon_test.sh ADDON_ZIP MOTIONBLEND DATA_DIR WORK
set -euo pipefail
work=$4
rm -rf "$work"
mkdir -p "$work/config" "$work/scripts"
export BLENDER_USER_CONFIG=$work/config BLENDER_USER_SCRIPTS=$work/scripts
blender -b --factory-startup --python-exit-code 1 \
  --python "$(dirname "$0")/addon_test.py" -- "$1" "$2" "$3" "$work" >"$work/blender.log" 2>&1 ||
  { cat "$work/blender.log"; exit 1; }
grep -E "worst|add-on ok" "$work/blender.log"
