# The nginx configuration of the fetch benchmarks (this folder's run.sh and bench/distant's),
# sourced by their scripts:
#   nginx_conf WORK CERTS H2 H1 WORKERS [ACCESS-LOG]
# writes WORK/nginx.conf: WORK/www served over HTTPS with CERTS/server.pem, HTTP/2 offered at
# the address:port H2 and only HTTP/1.1 at H1, by WORKERS processes; with ACCESS-LOG, every
# request's connection, port, status and path are logged there, else nothing is.
nginx_conf() {
  local work=$1 certs=$2 h2=$3 h1=$4 workers=$5 access=${6:-}
  local user="" log="access_log off;"
  [ "$(id -u)" = 0 ] && user="user root;"
  if [ -n "$access" ]; then
    log="log_format conn '\$connection \$server_port \$status \$request_uri';
  access_log $access conn;"
  fi
  cat >"$work/nginx.conf" <<CONF
$user
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections $((workers * 128)); }
http {
  $log
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  types { application/octet-stream bin; }
  ssl_certificate $certs/server.pem;
  ssl_certificate_key $certs/server.key;
  server {
    listen $h2 ssl http2;
    root $work/www;
  }
  server {
    listen $h1 ssl;
    root $work/www;
  }
}
CONF
  mkdir -p "$work/logs"
}
