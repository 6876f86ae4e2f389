#!/usr/bin/env bash
# The upload part of the service benchmarks (bench/service/run, network.py), run by hand:
#   bench/service/upload.sh URL TOKEN SERVICE_PID WORK_DIR [CURL_OPTION...]
# Uploads a file of BENCH_UPLOAD_MIB MiB (default 1024) BENCH_ROUNDS times (default 3) with curl to a
# running service, against cp and cp + fsync of the same file on the same disk (WORK_DIR), and
# prints the medians and the service's peak RSS. Extra curl options (e.g. --cacert for HTTPS) go to
# the upload and the deletions. A file of the right size already in WORK_DIR/big.bin is used and
# kept (a caller that runs this for several services in turn makes it once).
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
URL=$1 TOKEN=$2 SERVICE_PID=$3 WORK=$4
shift 4
CURL_OPTS=("$@")
UPLOAD_MIB=${BENCH_UPLOAD_MIB:-1024}
ROUNDS=${BENCH_ROUNDS:-3}
AUTH="Authorization: Bearer $TOKEN"

echo "== upload: ${UPLOAD_MIB} MiB file on $(df --output=source "$WORK" | tail -1)"
BIG=$WORK/big.bin
MADE=
if [ "$(stat -c %s "$BIG" 2>/dev/null || echo 0)" != $((UPLOAD_MIB * 1024 * 1024)) ]; then
  head -c $((UPLOAD_MIB * 1024 * 1024)) /dev/urandom >"$BIG"
  MADE=1
fi
sync "$BIG"
now() { date +%s.%N; }
# ROUNDS rounds, each: cp, cp + fsync, then the upload (removed again through the service); the
# median of each is reported, since a single run on a busy machine varies by a factor of two. The
# file system is synced before every timed step, so that no step pays for the write-back or the
# discards (this file system may be mounted with "discard") that an earlier step left behind.
settle() { sync -f "$WORK"; }
cp_all=() cps_all=() up_all=()
rss_before=$(awk '/VmHWM/ {print $2}' /proc/"$SERVICE_PID"/status)
for _ in $(seq "$ROUNDS"); do
  settle
  t0=$(now); cp "$BIG" "$WORK/copy1.bin"; t1=$(now)
  cp_all+=("$(python3 -c "print($t1-$t0)")")
  rm -f "$WORK/copy1.bin"
  settle
  t0=$(now); cp "$BIG" "$WORK/copy2.bin"; sync "$WORK/copy2.bin"; t1=$(now)
  cps_all+=("$(python3 -c "print($t1-$t0)")")
  rm -f "$WORK/copy2.bin"
  settle
  t0=$(now)
  status=$(curl -s "${CURL_OPTS[@]}" -o "$WORK/upload.json" -w '%{http_code}' "$URL/api/redar/files" -H "$AUTH" \
    -F "file=@$BIG;type=application/octet-stream")
  t1=$(now)
  [ "$status" = 201 ] || { echo "bench: upload answered $status: $(cat "$WORK/upload.json")" >&2; exit 1; }
  up_all+=("$(python3 -c "print($t1-$t0)")")
  uid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["uid"])' "$WORK/upload.json")
  curl -sf "${CURL_OPTS[@]}" -X DELETE "$URL/api/redar/files/$uid" -H "$AUTH"
done
rm -f "$WORK/upload.json"
[ -z "$MADE" ] || rm -f "$BIG"
rss_peak=$(awk '/VmHWM/ {print $2}' /proc/"$SERVICE_PID"/status)
python3 - "$UPLOAD_MIB" "$rss_before" "$rss_peak" "${cp_all[*]}" "${cps_all[*]}" "${up_all[*]}" <<'PY'
import statistics, sys
mib = float(sys.argv[1])
before, peak = (int(x) / 1024 for x in sys.argv[2:4])
cp, cps, up = (statistics.median(float(x) for x in arg.split()) for arg in sys.argv[4:7])
rounds = len(sys.argv[4].split())
print(f"{'median of ' + str(rounds):28} {'seconds':>10} {'MiB/s':>10}")
for label, s in (("cp", cp), ("cp + fsync (baseline)", cps), ("redar-service upload", up)):
    print(f"{label:28} {s:10.2f} {mib / s:10.0f}")
print(f"ratio upload/(cp + fsync): {cps / up:.2f} (aim >= 0.8); upload/cp: {cp / up:.2f}")
print(f"service peak RSS: {peak:.1f} MiB (before the uploads {before:.1f} MiB; aim < 64 MiB)")
PY
