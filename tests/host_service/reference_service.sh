# Sourced by the scripts that run the real host against the reference service on loopback.
#   make_private_home             a fresh $home with the XDG directories, exported for the host
#   print_logs                    prints every log in $home
#   give_up <why>                 says why, prints the logs, exits 1
#   start_reference_service <service> <host> <port>
#                                 a fresh data directory with one account ($email, a random
#                                 $password given on standard input), served on host:port; sets
#                                 $service_pid. The UI's service origin is fixed when it is built,
#                                 so the port must be free.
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

start_reference_service() {
  local service=$1 host=$2 port=$3
  if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    give_up "port $port on $host is already in use; the UI is built for http://$host:$port, so this test needs it free"
  fi
  email=prova@example.test
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  local data=$home/service-data
  printf '%s\n' "$password" | "$service" create-account --data-dir "$data" --email "$email" >"$home/account.log" 2>&1 ||
    give_up "the service could not create the account"
  "$service" serve --data-dir "$data" --listen "$host:$port" >"$home/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do
    grep -q 'listening on' "$home/service.log" && return 0
    kill -0 "$service_pid" 2>/dev/null || give_up "the service ended before listening (is port $port taken?)"
    sleep 0.1
  done
  give_up "the service did not start listening on $host:$port"
}

reference_service_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
drive_script() {
  printf 'window.__drive = %s;\n' "$1"
  cat "$reference_service_dir/page_helpers.js" "$2"
}
