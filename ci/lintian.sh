#!/usr/bin/env bash
# lintian on every Debian package that cpack makes from a build tree: no
# error and no warning, but for those a package's override file gives its
# reason for.
#
#   ci/lintian.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: ci/lintian.sh BUILD_DIR" >&2
  exit 2
fi
build=$1
out=$build/lintian
rm -rf "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
shopt -s nullglob
debs=("$out"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "ci/lintian.sh: cpack made no package in $out" >&2
  exit 1
fi
echo "lintian: ${debs[*]##*/}"
lintian --fail-on error,warning "${debs[@]}"
