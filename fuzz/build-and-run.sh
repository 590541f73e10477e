#!/bin/sh
# Builds the libFuzzer targets with clang++ into build-fuzz/ and runs them,
# one after the other, each for the given number of seconds (default 20):
#   wlt_fuzz      the WLT photo decoder, seeds in fuzz/corpus/
#   request_fuzz  requests through the command processor, seeds in fuzz/requests/
#   answer_fuzz   reader answers scripted into the simulator, seeds in fuzz/answers/
#   json_differential_fuzz  the service's request reader and reply writer
#                 against Qt's JSON classes, seeds in fuzz/corpus-json/
# New inputs go to build-fuzz/corpus-<target>/, crash reproducers to
# build-fuzz/artifacts/. Exits non-zero when a fuzzer finds a fault.
#
#   fuzz/build-and-run.sh [seconds] [target] [extra libFuzzer options...]
#
# Needs clang++ and the clang runtime (Debian: clang, libclang-rt-14-dev).
set -eu

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets="wlt_fuzz request_fuzz answer_fuzz json_differential_fuzz"
case "${1:-}" in
    *_fuzz) targets=$1; shift ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-clang}

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "build-and-run.sh: $cxx not found (install clang and libclang-rt-14-dev)" >&2
    exit 2
fi

# Everything is instrumented for coverage and checked by ASan and UBSan;
# only the fuzz targets link libFuzzer's main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DSIGNPAD_BUILD_TESTS=OFF -DSIGNPAD_BUILD_BENCH=OFF -DSIGNPAD_FUZZ=ON >/dev/null
# shellcheck disable=SC2086  # targets are split on purpose
cmake --build "$out" -j "$(nproc)" --target $targets

mkdir -p "$out/artifacts"
# Qt's offscreen platform keeps its screen to process exit (see lsan.supp).
export LSAN_OPTIONS="suppressions=$root/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
for target in $targets; do
    leaks=1
    case $target in
        wlt_fuzz) seeds="$root/fuzz/corpus"; max_len=2048 ;;
        request_fuzz) seeds="$root/fuzz/requests"; max_len=4096 ;;
        answer_fuzz) seeds="$root/fuzz/answers"; max_len=8192 ;;
        # The reference it compares with, Qt's QJsonDocument, leaks when a
        # duplicate key replaces an array or object (Qt 5.15); the service's
        # own reader does not, and the other targets keep leak detection.
        json_differential_fuzz) seeds="$root/fuzz/corpus-json"; max_len=4096; leaks=0 ;;
        *) echo "build-and-run.sh: unknown target $target" >&2; exit 2 ;;
    esac
    mkdir -p "$out/corpus-$target"
    echo "== $target for ${seconds}s"
    # -timeout: the slowest legal WLT record (a full-frame subject, top
    # bit-plane 255 in all three components) decodes in about 60 ms
    # natively and well under 10 s with the sanitizers, twice per input.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=$leaks" "$out/fuzz/$target" \
        -max_total_time="$seconds" \
        -max_len="$max_len" \
        -timeout=10 \
        -print_final_stats=1 \
        -detect_leaks="$leaks" \
        -artifact_prefix="$out/artifacts/$target-" \
        "$@" \
        "$out/corpus-$target" "$seeds"
done
