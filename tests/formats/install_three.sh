#!/usr/bin/env bash
# Installs three.js from npm into a folder of the build tree, once (no node_modules in the
# source tree); the tests that read files with three.js run their scripts from there.
#
#   install_three.sh NODE_CACHE
set -euo pipefail
cache=$1
version=0.188.0
if [[ -f $cache/node_modules/three/package.json ]] &&
  grep -q "\"version\": \"$version\"" "$cache/node_modules/three/package.json"; then
  exit 0
fi
mkdir -p "$cache"
npm install --prefix "$cache" --no-audit --no-fund --loglevel=error "three@$version"
