# Sourced by the scripts that run the real host against the reference service on loopback.
#   make_private_home             a fresh $home with the XDG directories, exported for the host
#   print_logs                    prints every log in $home
#   give_up <why>                 says why, prints the logs, exits 1
#   make_test_authority <ip>      a certificate authority of this run and a server certificate it
#                                 signs for the IP address: sets $tls_cert, $tls_key (the server's,
#                                 PEM) and $tls_authority (the authority's certificate)
#   start_reference_service <service> <host> <port>
#                                 a fresh data directory with one account ($email, a random
#                                 $password given on standard input), served on host:port, over
#                                 HTTPS with $tls_cert and $tls_key when make_test_authority ran; sets
#                                 $service_pid and $service_origin (what the service says it serves).
#                                 The UI's service origin is fixed when it is built, so the port must
#                                 be free.
#   drive_script <settings JSON> <script>
#                                 prints the page script the probe evaluates (--drive): the
#                                 settings as window.__drive, the page helpers, then the script.

make_private_home() {
  home=$(mktemp -d)
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
  export XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
}

print_logs() {
  for log in "$home"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; cat "$log"; }; done
}

give_up() {
  echo "FAIL - $1"
  print_logs
  exit 1
}

make_test_authority() {
  local ip=$1 dir=$home/tls
  mkdir -p "$dir"
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Redar test authority" -keyout "$dir/authority.key" \
    -out "$dir/authority.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" >"$home/authority.log" 2>&1 &&
    openssl req "${key[@]}" -subj "/CN=$ip" -keyout "$dir/server.key" -out "$dir/server.csr" >>"$home/authority.log" 2>&1 &&
    printf 'subjectAltName=IP:%s\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' "$ip" >"$dir/server.ext" &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/authority.pem" -CAkey "$dir/authority.key" -CAcreateserial \
      -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" >>"$home/authority.log" 2>&1 ||
    give_up "openssl could not make the test authority and the server certificate"
  tls_cert=$dir/server.pem tls_key=$dir/server.key tls_authority=$dir/authority.pem
}

start_reference_service() {
  local service=$1 host=$2 port=$3 scheme=http
  [[ -n ${tls_cert:-} ]] && scheme=https
  if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    give_up "port $port on $host is already in use; the UI is built for $scheme://$host:$port, so this test needs it free"
  fi
  email=prova@example.test
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  local data=$home/service-data
  printf '%s\n' "$password" | "$service" create-account --data-dir "$data" --email "$email" >"$home/account.log" 2>&1 ||
    give_up "the service could not create the account"
  local serve=("$service" serve --data-dir "$data" --listen "$host:$port")
  if [[ $scheme == https && ${REDAR_HS_TLS_TERMINATOR:-} == socat ]]; then
    # Local runs only, for a service without TLS of its own: the plain service on a free port
    # behind socat, which speaks TLS on the port the UI is built for.
    serve=("$service" serve --data-dir "$data" --listen "$host:0")
  elif [[ $scheme == https ]]; then
    serve+=(--tls-cert "$tls_cert" --tls-key "$tls_key")
  fi
  "${serve[@]}" >"$home/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do
    service_origin=$(sed -n 's/^listening on //p' "$home/service.log")
    [[ -n $service_origin ]] && break
    kill -0 "$service_pid" 2>/dev/null || give_up "the service ended before listening (is port $port taken?)"
    sleep 0.1
  done
  [[ -n $service_origin ]] || give_up "the service did not start listening on $host:$port"
  if [[ $scheme == https && ${REDAR_HS_TLS_TERMINATOR:-} == socat ]]; then
    socat "OPENSSL-LISTEN:$port,bind=$host,cert=$tls_cert,key=$tls_key,reuseaddr,fork,verify=0" \
      "TCP:${service_origin#http://}" 2>"$home/terminator.log" &
    service_pid+=" $!"
    for _ in $(seq 50); do (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && return 0; sleep 0.1; done
    give_up "socat did not start listening on $host:$port"
  fi
}

reference_service_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
drive_script() {
  printf 'window.__drive = %s;\n' "$1"
  cat "$reference_service_dir/page_helpers.js" "$2"
}
