#!/usr/bin/env bash
# The real launcher and cameras while /dev/shm runs out, each run in a mount namespace of
# its own with a 64 MiB /dev/shm (outage_check.py says what each scenario does and prints).
#   tools/shared_memory_outage/check.sh join|quit [RUNS] [BUILD_DIR]
# BUILD_DIR (default build/manual) is configured and the programs the check runs are built
# there without sanitizers, as a user gets them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scenario=${1:?join or quit}
runs=${2:-13}
build=${3:-$here/build/manual}
cd "$here"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=ON -DCORVANE_SANITIZE=OFF \
  -DCORVANE_SANITIZE_THREAD=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${CORVANE_JOBS:-$(nproc)}" --target CorvaneLauncher Oskavel CorvaneCamera64 \
  camera_capture_host transport_peer >/dev/null
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -fPIC -shared -o "$build/launcher_watcher.so" tools/shared_memory_outage/launcher_watcher.cpp \
  $(pkg-config --cflags --libs Qt6Widgets)
exec python3 tools/shared_memory_outage/outage_check.py "$scenario" "$runs" "$build"
