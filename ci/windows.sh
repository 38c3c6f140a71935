#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and tested under wine64:
# the library's and host layer's tests that apply to Windows, the tools'
# process tests against the .exe files (from a Linux build's test
# programs, made here first when missing), and both builds on one BBS;
# then the install tree, a program built against it with pkg-config, and
# the ZIP package from a build without the tests.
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

echo "== install"
rm -rf build-windows/install-check
cmake --install build-windows --prefix build-windows/install-check
for f in bin/mg_prg10.exe bin/mgutil.exe LICENSE.txt README.md doc/mg_prg10.html doc/mgutil.txt \
  lib/pkgconfig/bbsdata.pc; do
  [ -f "build-windows/install-check/$f" ] || { echo "missing from the install: $f"; exit 1; }
done

echo "== a program built the pkg-config way against the install, run under wine"
install=$PWD/build-windows/install-check
pc_flags=$(PKG_CONFIG_PATH=$install/lib/pkgconfig pkg-config --cflags --libs bbsdata)
# shellcheck disable=SC2086 # the flags are words
x86_64-w64-mingw32-g++-posix -std=c++20 -static tests/install/consumer/consumer.cc \
  -o build-windows/consumer.exe $pc_flags
rm -rf build-windows/consumer-home && mkdir -p build-windows/consumer-home/MWORK
users=$(cd build-windows/consumer-home && ../wine-run.sh ../consumer.exe . </dev/null | tr -d '\r')
[ "$users" = 0 ] || { echo "the pkg-config program gave '$users'"; exit 1; }

echo "== the ZIP, from a build without the tests (as documented)"
cmake -S . -B build-windows-zip -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DBBS_BUILD_TESTS=OFF -DBBS_BUILD_BENCHMARKS=OFF "${werror[@]}"
cmake --build build-windows-zip -j "$jobs"
(cd build-windows-zip && cpack -G ZIP)
version=$(sed -n 's/^project(MarigoldBbs VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
top=marigold-bbs-$version-win64
rm -rf build-windows-zip/unpacked && mkdir build-windows-zip/unpacked
(cd build-windows-zip/unpacked && cmake -E tar xf "../$top.zip")
# One folder, and nothing beside it.
[ "$(ls -A build-windows-zip/unpacked)" = "$top" ] || {
  echo "the ZIP does not unpack into $top/ alone"
  exit 1
}
for f in bin/mg_prg10.exe bin/mgutil.exe LICENSE.txt README.md doc/mg_prg10.txt doc/mgutil.html \
  docs/windows.md; do
  [ -f "build-windows-zip/unpacked/$top/$f" ] || { echo "missing from the ZIP: $f"; exit 1; }
done
# Its text files with CR LF line ends, every line.
(cd "build-windows-zip/unpacked/$top" && for f in LICENSE.txt README.md docs/*.md doc/*.txt doc/*.html; do
  if grep -qv $'\r$' "$f"; then
    echo "a line of $f in the ZIP ends without CR LF"
    exit 1
  fi
done)
