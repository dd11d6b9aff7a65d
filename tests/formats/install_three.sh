#!/usr/bin/env bash
# Installs three.js and the Khronos glTF validator from npm into a folder of the build tree,
# once (no node_modules in the source tree); the tests that use them run their scripts from
# there.
#
#   install_three.sh NODE_CACHE
set -euo pipefail
cache=$1
three=0.188.0
validator=2.0.0-dev.3.10
installed() {
  [[ -f $cache/node_modules/$1/package.json ]] &&
    grep -q "\"version\": \"$2\"" "$cache/node_modules/$1/package.json"
}
if installed three "$three" && installed gltf-validator "$validator"; then exit 0; fi
mkdir -p "$cache"
npm install --prefix "$cache" --no-audit --no-fund --loglevel=error "three@$three" \
  "gltf-validator@$validator"
