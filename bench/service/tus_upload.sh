#!/usr/bin/env bash
# A resumable upload against a plain one, run by hand after a build:
#   bench/service/tus_upload.sh [build dir]
# Starts the service on a new data directory under /var/tmp (BENCH_DIR), then uploads a file of
# BENCH_UPLOAD_MIB MiB (default 512) BENCH_ROUNDS times (default 3) three ways with curl: as a form
# to POST /api/redar/files (the baseline), as one POST to /api/redar/uploads with the whole body,
# and in BENCH_PATCHES PATCHes (default 8) after an empty POST. Prints the medians and each tus
# way's ratio of throughput to the baseline (the aim: at least 0.8). curl streams every body from
# its file (-T), as it streams the form.
set -euo pipefail
BUILD=${1:-build}
SERVICE=$BUILD/service/redar-service
UPLOAD_MIB=${BENCH_UPLOAD_MIB:-512}
ROUNDS=${BENCH_ROUNDS:-3}
PATCHES=${BENCH_PATCHES:-8}
WORK=$(mktemp -d "${BENCH_DIR:-/var/tmp}/redar-tus-bench.XXXXXX")
PORT=${BENCH_PORT:-47871}
URL=http://127.0.0.1:$PORT
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "bench password" | "$SERVICE" create-account --data-dir "$WORK/data" --email bench@x.test --quota 1T >/dev/null
"$SERVICE" serve --data-dir "$WORK/data" --listen "127.0.0.1:$PORT" --max-upload 4G >"$WORK/service.log" 2>&1 &
pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "$URL/api/redar/uploads" -X OPTIONS && break; sleep 0.1; done
TOKEN=$(curl -sf "$URL/api/auth/login" -H 'Content-Type: application/json' \
  -d '{"email":"bench@x.test","password":"bench password"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
AUTH="Authorization: Bearer $TOKEN"
TUS="Tus-Resumable: 1.0.0"
BYTES=$((UPLOAD_MIB * 1024 * 1024))
BIG=$WORK/big.bin
head -c "$BYTES" /dev/urandom >"$BIG"
PIECE=$(((BYTES + PATCHES - 1) / PATCHES))
split -b "$PIECE" -d -a 3 "$BIG" "$WORK/piece."
now() { date +%s.%N; }
remove() { curl -sf -X DELETE "$URL/api/redar/files/$1" -H "$AUTH" >/dev/null; }
meta() { printf 'filename %s' "$(printf '%s' "$1" | base64)"; }
item_of() { tr -d '\r' <"$1" | sed -n 's/^Redar-Item: //Ip'; }

plain_all=() whole_all=() patched_all=()
for round in $(seq "$ROUNDS"); do
  sync -f "$WORK"
  t0=$(now)
  curl -sf -o "$WORK/plain.json" "$URL/api/redar/files" -H "$AUTH" -F "file=@$BIG;type=application/octet-stream"
  t1=$(now)
  plain_all+=("$(python3 -c "print($t1-$t0)")")
  remove "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["uid"])' "$WORK/plain.json")"

  sync -f "$WORK"
  t0=$(now)
  curl -sf -D "$WORK/whole.head" -o /dev/null "$URL/api/redar/uploads" -H "$AUTH" -H "$TUS" \
    -H "Upload-Length: $BYTES" -H "Upload-Metadata: $(meta "whole-$round")" \
    -H 'Content-Type: application/offset+octet-stream' -H 'Expect:' -T "$BIG" -X POST
  t1=$(now)
  whole_all+=("$(python3 -c "print($t1-$t0)")")
  remove "$(item_of "$WORK/whole.head")"

  sync -f "$WORK"
  t0=$(now)
  location=$(curl -sf -D - -o /dev/null -X POST "$URL/api/redar/uploads" -H "$AUTH" -H "$TUS" \
    -H "Upload-Length: $BYTES" -H "Upload-Metadata: $(meta "patched-$round")" | tr -d '\r' | sed -n 's/^Location: //Ip')
  offset=0
  for piece in "$WORK"/piece.*; do
    curl -sf -D "$WORK/patch.head" -o /dev/null -X PATCH "$location" -H "$AUTH" -H "$TUS" \
      -H "Upload-Offset: $offset" -H 'Content-Type: application/offset+octet-stream' -H 'Expect:' -T "$piece" -X PATCH
    offset=$((offset + $(stat -c %s "$piece")))
  done
  t1=$(now)
  patched_all+=("$(python3 -c "print($t1-$t0)")")
  remove "$(item_of "$WORK/patch.head")"
done
python3 - "$UPLOAD_MIB" "$PATCHES" "${plain_all[*]}" "${whole_all[*]}" "${patched_all[*]}" <<'PY'
import statistics, sys
mib, patches = float(sys.argv[1]), sys.argv[2]
plain, whole, patched = (statistics.median(float(x) for x in arg.split()) for arg in sys.argv[3:6])
print(f"plain upload (form):      {plain:6.2f} s  {mib / plain:7.0f} MiB/s  (baseline)")
print(f"tus, one POST with body:  {whole:6.2f} s  {mib / whole:7.0f} MiB/s  ratio {plain / whole:.2f}")
print(f"tus, {patches} PATCHes:           {patched:6.2f} s  {mib / patched:7.0f} MiB/s  ratio {plain / patched:.2f}")
PY
