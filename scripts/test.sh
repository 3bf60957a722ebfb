#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#
#   scripts/test.sh              the plain suite in build/ (BUILD_DIR overrides)
#   scripts/test.sh --sanitize   the same suite built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer in build-sanitize/
#
# JOBS sets the build and test parallelism (default: the usable cores).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
  esac
done

bash scripts/setup-deps.sh
jobs=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

if [ "$sanitize" -eq 1 ]; then
  build_dir=${BUILD_DIR:-build-sanitize}
  # The sanitizers need the compiler's own runtime in shared libraries and
  # add-ins loaded by programs (gcc links it into each of them).
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DTARVO_SANITIZE=ON -DTARVO_BUILD_BENCH=OFF
  supp="$PWD/scripts/sanitizer/lsan.supp"
  # Every report ends the process with a failure; child processes (the
  # service, the sheet host, the mail service) inherit the settings.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:check_initialization_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp:print_suppressions=0}
  timeout_s=1200
else
  build_dir=${BUILD_DIR:-build}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
  timeout_s=600
fi

cmake --build "$build_dir" -j "$jobs"
cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout "$timeout_s"
