#!/usr/bin/env bash
# Sets up, builds and runs the project on Debian (or a system like it): the
# packages a use needs are installed first, as root or through sudo.
#
#   ./build.sh demo        the tools alone, then a purge on a small demo BBS
#   ./build.sh test        everything, then every quick test
#   ./build.sh deps SET    only the packages of SET: demo, test or ci
#   ./build.sh packages SET   prints the packages of SET, one line
#
# BUILD_DIR (default build) is the build tree, JOBS (default: every core)
# the parallel jobs; BBS_WERROR=ON (as CI sets it) makes every warning an
# error. When the packages cannot be installed (not root, no sudo, or sudo
# refused), the script prints the one apt-get line that does it and stops.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# What each use needs on top of the one before it.
demo_packages=(cmake make g++ libcli11-dev nlohmann-json3-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev mandoc pkg-config)
# CI also runs the tests under valgrind and under faketime, the fuzz targets
# (clang with libFuzzer, and python3 for their seed corpus), the format
# check, lintian on the Debian packages, and the Windows build under wine
# (with mandoc's pages as text, their overstrikes taken out by col, of
# bsdextrautils).
ci_packages=(valgrind faketime clang libclang-rt-dev clang-format python3
  g++-mingw-w64-x86-64 wine64 googletest bsdextrautils lintian)

packages_of() {
  case $1 in
    demo) echo "${demo_packages[@]}" ;;
    test) echo "${demo_packages[@]}" "${test_packages[@]}" ;;
    ci) echo "${demo_packages[@]}" "${test_packages[@]}" "${ci_packages[@]}" ;;
    *) echo "build.sh: unknown package set '$1' (demo, test or ci)" >&2; return 2 ;;
  esac
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

install_packages() {
  local wanted missing=()
  wanted=$(packages_of "$1")
  if ! command -v dpkg-query >/dev/null; then
    echo "build.sh: not a Debian system; make sure these are installed: $wanted" >&2
    return 0
  fi
  for p in $wanted; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0

  local line="apt-get install -y --no-install-recommends ${missing[*]}"
  local run=()
  if [ "$(id -u)" -eq 0 ]; then
    run=(env)
  elif command -v sudo >/dev/null; then
    run=(sudo env)
  else
    echo "build.sh: these packages are missing; as root, run:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
  echo "== installing: ${missing[*]}"
  if ! "${run[@]}" DEBIAN_FRONTEND=noninteractive apt-get update ||
     ! "${run[@]}" DEBIAN_FRONTEND=noninteractive $line; then
    echo "build.sh: could not install the packages; as root, run:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
}

configure() {
  cmake -S . -B "$build_dir" ${BBS_WERROR:+"-DBBS_WERROR=$BBS_WERROR"} "$@"
}

case ${1:-} in
  demo)
    install_packages demo
    configure -DBBS_BUILD_TESTS=OFF -DBBS_BUILD_BENCHMARKS=OFF
    cmake --build "$build_dir" -j "$jobs" --target demo
    ;;
  test)
    install_packages test
    configure -DBBS_BUILD_TESTS=ON -DBBS_BUILD_BENCHMARKS=ON
    cmake --build "$build_dir" -j "$jobs"
    ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs"
    ;;
  deps)
    install_packages "${2:-test}"
    ;;
  packages)
    packages_of "${2:-test}"
    ;;
  *)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
