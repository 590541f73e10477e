#!/bin/bash
# Cost of one request in the service against a bare Qt WebSocket echo, both
# measured in the same run and in turns: instructions per request under
# callgrind (the figure that holds still, about 3 % between runs), p50/p99
# latency without it (moves 10-20 % on a shared machine), their ratios, and
# the service's resident size after 1000 and after 100,000 requests.
#
#   bench/request_overhead.sh [BUILD_DIR]     (default: build)
#
# Needs the targets bench_echo_server, bench_service, bench_load_client and
# valgrind. Each server runs on a free port of its own, never on 18868.
set -euo pipefail

BUILD=${1:-build}
B=$BUILD/bench
SHORT=${SHORT_COUNT:-200}       # requests in the shorter callgrind run
LONG=${LONG_COUNT:-1200}        # requests in the longer one
LATENCY=${LATENCY_COUNT:-3000}  # requests per latency run
ROUNDS=${ROUNDS:-3}             # latency runs per server, in turns
MEMORY=${MEMORY_COUNT:-100000}  # requests of the memory run
export QT_QPA_PLATFORM=offscreen

for tool in bench_echo_server bench_service bench_load_client; do
    [ -x "$B/$tool" ] || { echo "missing $B/$tool: cmake --build $BUILD --target $tool" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

OPEN="{'_act':'open','_tflag':'0'}"
SIGN="{'_act':'ZCReadIDCard','_tflag':'1','x':100,'y':50,'width':'800','height':600}"
UNKNOWN="{'_act':'noSuchCommand','_tflag':'1','slotNo':'0'}"
VERSION="{'_act':'version','_tflag':'1'}"

# start_server PROGRAM [WRAPPER...]: starts it on a free port; sets PORT, SERVER_PID.
start_server() {
    local program=$1; shift
    for attempt in $(seq 20); do
        PORT=$((20000 + RANDOM % 20000))
        "$@" "$program" "$PORT" >"$WORK/server.out" 2>"$WORK/server.err" &
        SERVER_PID=$!
        for i in $(seq 200); do
            if ! kill -0 "$SERVER_PID" 2>/dev/null; then break; fi
            if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then return 0; fi
            sleep 0.1
        done
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    done
    echo "could not start $program" >&2
    exit 1
}

stop_server() {
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
}

# instructions PROGRAM COUNT MESSAGE [SETUP]: the server's total Ir for one run.
instructions() {
    local program=$1 count=$2 message=$3 setup=${4:-}
    local out="$WORK/callgrind.out"
    rm -f "$out"
    start_server "$program" valgrind --tool=callgrind --callgrind-out-file="$out"
    if [ -n "$setup" ]; then
        "$B/bench_load_client" "$PORT" "$count" "$message" --setup "$setup" >/dev/null
    else
        "$B/bench_load_client" "$PORT" "$count" "$message" >/dev/null
    fi
    stop_server
    awk '/^totals:/ {print $2}' "$out"
}

# per_request PROGRAM MESSAGE [SETUP]: Ir of the longer run less the shorter,
# per extra request; start-up and connection cancel out.
per_request() {
    local short long
    short=$(instructions "$1" "$SHORT" "$2" "${3:-}")
    long=$(instructions "$1" "$LONG" "$2" "${3:-}")
    echo $(( (long - short) / (LONG - SHORT) ))
}

# latency PROGRAM MESSAGE [SETUP]: "p50 p99" in microseconds, one run.
latency() {
    start_server "$1"
    local args=("$B/bench_load_client" "$PORT" "$LATENCY" "$2")
    [ -n "${3:-}" ] && args+=(--setup "$3")
    "${args[@]}" | awk '/^p50_us/ {p50=$2} /^p99_us/ {p99=$2} END {print p50, p99}'
    stop_server
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

printf '%-14s %12s %12s %7s %9s %9s %7s %9s %9s %7s\n' case echo_Ir service_Ir ratio \
    echo_p50 svc_p50 ratio echo_p99 svc_p99 ratio
for name in ZCReadIDCard unknown version; do
    case $name in
        ZCReadIDCard) message=$SIGN; setup= ;;
        unknown) message=$UNKNOWN; setup= ;;
        version) message=$VERSION; setup=$OPEN ;;
    esac
    echo_ir=$(per_request "$B/bench_echo_server" "$message")
    service_ir=$(per_request "$B/bench_service" "$message" "$setup")
    : >"$WORK/echo.lat"; : >"$WORK/service.lat"
    for round in $(seq "$ROUNDS"); do
        latency "$B/bench_echo_server" "$message" >>"$WORK/echo.lat"
        latency "$B/bench_service" "$message" "$setup" >>"$WORK/service.lat"
    done
    e50=$(cut -d' ' -f1 "$WORK/echo.lat" | median); s50=$(cut -d' ' -f1 "$WORK/service.lat" | median)
    e99=$(cut -d' ' -f2 "$WORK/echo.lat" | median); s99=$(cut -d' ' -f2 "$WORK/service.lat" | median)
    printf '%-14s %12d %12d %7s %9s %9s %7s %9s %9s %7s\n' "$name" "$echo_ir" "$service_ir" \
        "$(ratio "$service_ir" "$echo_ir")" "$e50" "$s50" "$(ratio "$s50" "$e50")" \
        "$e99" "$s99" "$(ratio "$s99" "$e99")"
done
echo "(Ir: instructions per request, callgrind; latency in microseconds, median of $ROUNDS runs of $LATENCY)"

# Memory: the service's resident size after the first 1000 requests and after
# the whole long run of mixed requests on one connection.
start_server "$B/bench_service"
SERVICE_PID=$SERVER_PID
"$B/bench_load_client" "$PORT" "$MEMORY" "$SIGN" --setup "$OPEN" --setup "$VERSION" \
    --rss-pid "$SERVICE_PID" | grep '^rss_after' | sed 's/^/service /'
stop_server
