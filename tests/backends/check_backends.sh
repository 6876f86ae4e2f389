#!/usr/bin/env bash
# scripts/backends against the real PostgreSQL 15 and Ceph: one up/down cycle used the way the service
# will use it (SQL with pg_trgm, S3 objects and a multipart upload signed with SigV4, the ceph CLI),
# then a failed up that must leave nothing running.
#   check_backends.sh SOURCE_DIR
set -euo pipefail
backends=$1/scripts/backends
work=$(mktemp -d)
# As root, PostgreSQL runs as the postgres user, which must be able to enter the directories.
chmod 711 "$work"
dir=$work/backends
trap '"$backends" down "$dir" >/dev/null 2>&1 || true; "$backends" down "$work/failed" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# A running process's identity: its pid and start time, so that a pid the kernel hands to another
# process later (pids wrap around quickly on a busy machine) is not taken for it. Nothing for a
# process that is gone or a zombie (it only waits to be reaped).
identity() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }" # from the state on: the name before it may hold spaces
  [[ ${fields[0]} == Z ]] || echo "$1@${fields[19]}"
}
running() { [[ -n $(identity "$1") ]]; }

# Processes whose command line names a path inside a directory.
processes_in() {
  local cmdline pid
  for cmdline in /proc/[0-9]*/cmdline; do
    pid=${cmdline#/proc/}
    pid=${pid%/cmdline}
    running "$pid" && tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -qF "$1/" && echo "$pid"
  done
  return 0
}

step "up, whose output streams end when it does (no daemon keeps them: test runners read them from pipes)"
# shellcheck disable=SC2016
timeout 90 bash -o pipefail -c '{ "$0" up "$1" | cat >"$2"; } 2>&1 | cat >"$3"' \
  "$backends" "$dir" "$work/exports" "$work/up.log" ||
  fail "up failed, or its output stayed open: $(cat "$work/up.log")"
cmp -s "$work/exports" "$dir/env" || fail "the printed exports differ from $dir/env"
[[ $(stat -c %a "$dir/env") == 600 ]] || fail "$dir/env holds keys but is readable by others"
# shellcheck disable=SC1091
source "$dir/env"
for name in REDAR_DATABASE_URL AWS_ENDPOINT_URL AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_REGION CEPH_CONF; do
  [[ -n ${!name:-} ]] || fail "$name is not exported"
done
# The keys and the password are kept in the exports file only (not in logs or configuration).
db_password=${REDAR_DATABASE_URL#postgresql://*:}
db_password=${db_password%%@*}
for secret in "$AWS_SECRET_ACCESS_KEY" "$db_password"; do
  ((${#secret} >= 16)) || fail "a secret of ${#secret} characters"
  leaks=$(grep -rlF -- "$secret" "$dir" | grep -vx "$dir/env" || true)
  [[ -z $leaks ]] || fail "a secret is stored in $leaks"
done
mapfile -t pids < <(cat "$dir"/pids/*)
((${#pids[@]} >= 4)) || fail "expected pids of PostgreSQL, the monitor, the OSD and radosgw, got ${pids[*]}"
identities=()
for pid in "${pids[@]}"; do
  identities+=("$(identity "$pid")")
  [[ -n ${identities[-1]} ]] || fail "pid $pid from $dir/pids is not running"
done

step "every listening socket of the back ends is on 127.0.0.1"
for pid in "${pids[@]}"; do
  # The postmaster's and the daemons' own sockets (PostgreSQL's Unix socket has no port).
  while read -r address; do
    [[ $address == 127.0.0.1:* ]] || fail "pid $pid listens on $address"
  done < <(ss -Htlnp | awk -v p="pid=$pid," 'index($0, p) {print $4}')
done

step "PostgreSQL through REDAR_DATABASE_URL"
psql=(/usr/lib/postgresql/15/bin/psql -X -q -w -At -v ON_ERROR_STOP=1)
found=$("${psql[@]}" -d "$REDAR_DATABASE_URL" <<'EOF'
CREATE EXTENSION pg_trgm;
CREATE TABLE item (name text NOT NULL);
CREATE INDEX item_name_trgm ON item USING gin (name gin_trgm_ops);
INSERT INTO item VALUES ('Quarterly Report.pdf'), ('holiday photos'), ('report-draft.txt');
SET enable_seqscan = off;
SELECT string_agg(name, '|' ORDER BY name) FROM item WHERE name ILIKE '%report%';
SELECT rolsuper FROM pg_roles WHERE rolname = current_user;
EOF
)
[[ $found == $'Quarterly Report.pdf|report-draft.txt\nf' ]] ||
  fail "trigram search or role: got '$found' (expected two reports and a non-superuser role)"
wrong_url=postgresql://redar:wrong@${REDAR_DATABASE_URL#*@}
if "${psql[@]}" -d "$wrong_url" -c 'SELECT 1' >/dev/null 2>&1; then
  fail "PostgreSQL accepted a wrong password over TCP"
fi

step "S3 through radosgw, signed with SigV4"
# curl reads the keys from its standard input; the payload is not hashed.
s3() {
  local keys=$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY
  [[ ${S3_KEYS:-} ]] && keys=$S3_KEYS
  curl -sS -K - --aws-sigv4 "aws:amz:$AWS_REGION:s3" -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
    -o "$work/body" -w '%{http_code}' "$@" <<<"user = \"$keys\""
}
expect_status() {
  local want=$1 what=$2 got
  shift 2
  got=$(s3 "$@") || fail "$what: curl failed"
  [[ $got == "$want" ]] || fail "$what: HTTP $got, expected $want: $(head -c 400 "$work/body")"
}
bucket=$AWS_ENDPOINT_URL/redar-check
head -c 1234567 /dev/urandom >"$work/object"

expect_status 200 "create the bucket" -X PUT "$bucket"
expect_status 200 "put an object" -T "$work/object" "$bucket/dir/one.bin"
expect_status 200 "get it back" "$bucket/dir/one.bin"
cmp -s "$work/object" "$work/body" || fail "the object came back changed"
expect_status 200 "list the bucket" "$bucket?list-type=2"
grep -q '<Key>dir/one.bin</Key>' "$work/body" || fail "the listing lacks the object: $(cat "$work/body")"
S3_KEYS=$AWS_ACCESS_KEY_ID:wrong-secret expect_status 403 "a request signed with a wrong secret" "$bucket/dir/one.bin"
expect_status 204 "delete it" -X DELETE "$bucket/dir/one.bin"
expect_status 404 "get it after delete" "$bucket/dir/one.bin"
expect_status 200 "list after delete" "$bucket?list-type=2"
! grep -q '<Key>' "$work/body" || fail "the listing still names an object: $(cat "$work/body")"

step "S3 multipart upload of three 5 MiB parts"
expect_status 200 "start the upload" -X POST "$bucket/big.bin?uploads="
upload_id=$(sed -n 's:.*<UploadId>\(.*\)</UploadId>.*:\1:p' "$work/body")
# The id goes into signed query strings as it is: it must already be in their encoded form.
[[ $upload_id =~ ^[A-Za-z0-9._~-]+$ ]] || fail "unexpected upload id '$upload_id'"
complete="<CompleteMultipartUpload>"
: >"$work/whole"
for part in 1 2 3; do
  head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/part$part"
  cat "$work/part$part" >>"$work/whole"
  expect_status 200 "upload part $part" -D "$work/headers" -T "$work/part$part" \
    "$bucket/big.bin?partNumber=$part&uploadId=$upload_id"
  etag=$(tr -d '\r' <"$work/headers" | sed -n 's/^[Ee][Tt][Aa][Gg]: *//p')
  [[ -n $etag ]] || fail "part $part has no ETag"
  complete+="<Part><PartNumber>$part</PartNumber><ETag>$etag</ETag></Part>"
done
complete+="</CompleteMultipartUpload>"
expect_status 200 "complete the upload" -X POST --data-binary "$complete" "$bucket/big.bin?uploadId=$upload_id"
grep -q '<ETag>' "$work/body" || fail "completing the upload answered: $(cat "$work/body")"
expect_status 200 "get the assembled object" "$bucket/big.bin"
cmp -s "$work/whole" "$work/body" || fail "the multipart object came back changed ($(stat -c %s "$work/body") bytes)"

step "the ceph CLI through CEPH_CONF"
status=$(ceph -s -f json) || fail "ceph -s failed"
grep -q '"num_up_osds":1' <<<"$status" || fail "ceph -s does not show the OSD up: $status"
ceph osd pool ls | grep -qx 'default.rgw.buckets.data' || fail "the gateway's data pool is missing"

step "down stops every kept pid and leaves the directory removable"
"$backends" down "$dir"
for id in "${identities[@]}"; do
  [[ $(identity "${id%@*}") != "$id" ]] || fail "pid ${id%@*} still runs after down"
done
[[ -z $(processes_in "$dir") ]] || fail "processes still use $dir: $(processes_in "$dir")"
"$backends" down "$dir" || fail "a second down failed"
rm -rf "$dir" || fail "$dir cannot be removed after down"

step "up refuses a directory that is not empty, and starts nothing"
mkdir -p "$work/busy" && touch "$work/busy/file"
if "$backends" up "$work/busy" >/dev/null 2>"$work/err"; then fail "up accepted a non-empty directory"; fi
grep -q 'not empty' "$work/err" || fail "up gave no reason: $(cat "$work/err")"

step "a failed up names the daemon and its log, and stops what it started"
# A store of one byte is full at once: the OSD drops the gateway's writes and the S3 user never
# comes. PostgreSQL, the monitor and the OSD are up by then.
if REDAR_BACKENDS_TIMEOUT=5 REDAR_CEPH_MEMSTORE_BYTES=1 "$backends" up "$work/failed" >/dev/null 2>"$work/err"; then
  fail "up succeeded with a full store"
fi
grep -q "^backends: osd: .*its log: $work/failed/log/osd.0.log" "$work/err" ||
  fail "the error does not name the OSD and its log: $(head -n 3 "$work/err")"
[[ -z $(processes_in "$work/failed") ]] || fail "a failed up left processes: $(processes_in "$work/failed")"
"$backends" down "$work/failed" || fail "down after a failed up failed"
echo "backends: all checks passed"
