#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and tested under wine64:
# the library's and host layer's tests that apply to Windows, the tools'
# process tests against the .exe files (from a Linux build's test
# programs, made here first when missing), and both builds on one BBS;
# then the install tree and the ZIP package.
#   ci/windows.sh [LINUX_BUILD_DIR]   (default: build)
# BBS_WERROR=ON (CI's) makes every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
linux=$(realpath -m "${1:-build}")
werror=(${BBS_WERROR:+"-DBBS_WERROR=$BBS_WERROR"})

if [ ! -x "$linux/tests/mg_prg10/mg_prg10_tests" ]; then
  echo "== the Linux build whose process tests drive the Windows programs"
  cmake -S . -B "$linux" "${werror[@]}"
  cmake --build "$linux" -j "$jobs"
fi

echo "== configure and build for Windows (the build makes the wine prefix)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DBBS_BUILD_BENCHMARKS=OFF -DBBS_LINUX_BUILD_DIR="$linux" "${werror[@]}"
cmake --build build-windows -j "$jobs"

echo "== tests under wine64"
ctest --test-dir build-windows --output-on-failure -j "$jobs" --no-tests=error

echo "== install and package"
rm -rf build-windows/install-check
cmake --install build-windows --prefix build-windows/install-check
for f in bin/mg_prg10.exe bin/mgutil.exe LICENSE.txt README.md doc/mg_prg10.html doc/mgutil.txt; do
  [ -f "build-windows/install-check/$f" ] || { echo "missing from the install: $f"; exit 1; }
done
(cd build-windows && cpack -G ZIP)
version=$(sed -n 's/^project(MarigoldBbs VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
(cd build-windows && cmake -E tar tf "marigold-bbs-$version-win64.zip") | grep 'bin/mg_prg10.exe' >/dev/null
