# Loopback servers and notes shared by the benchmark scripts (sourced, not run).

# A free TCP port on 127.0.0.1.
bench_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (at most 5 s) until something accepts connections on 127.0.0.1:PORT.
bench_wait_port() {
    local _
    for _ in $(seq 1 250); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.02
    done
    echo "benchmark: nothing listens on 127.0.0.1:$1" >&2
    return 1
}

# bench_start_nginx FOLDER DOCROOT PORT: nginx in the foreground, one worker,
# its configuration, pid, logs and temporary files in FOLDER, serving DOCROOT
# on 127.0.0.1:PORT with kept connections. Sets bench_nginx_pid and returns
# once nginx answers.
bench_start_nginx() {
    local folder="$1" docroot="$2" port="$3" nginx
    nginx="$(command -v nginx || echo /usr/sbin/nginx)"
    mkdir -p "$folder/tmp"
    cat > "$folder/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $folder/nginx.pid; error_log $folder/error.log;
events { worker_connections 64; }
http {
  default_type application/octet-stream; access_log off; sendfile on; autoindex on;
  keepalive_timeout 60; keepalive_requests 100000;
  client_body_temp_path $folder/tmp/b; proxy_temp_path $folder/tmp/p; fastcgi_temp_path $folder/tmp/f;
  uwsgi_temp_path $folder/tmp/u; scgi_temp_path $folder/tmp/s;
  server { listen 127.0.0.1:$port; root $docroot; }
}
CONF
    "$nginx" -e "$folder/error.log" -p "$folder" -c "$folder/nginx.conf" > "$folder/nginx.out" 2>&1 &
    bench_nginx_pid=$!
    bench_wait_port "$port"
}

# Stops and reaps the processes named by their pids (empty names are passed over).
bench_stop() {
    local pid
    for pid in "$@"; do
        [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    done
}

# Says that PROGRAM's times include the emulation where i386 runs through qemu-user.
bench_emulation_note() {
    if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 | grep -qx enabled; then
        echo "note: i386 programs run through qemu-user here; $1's times include the emulation"
    fi
}

# bench_built BENCHMARK PROGRAM...: stops with 2 unless every program is built.
bench_built() {
    local name="$1" program
    shift
    for program in "$@"; do
        [ -x "$program" ] || { echo "$name: $program is not built" >&2; exit 2; }
    done
}

# bench_tools BENCHMARK TOOL...: stops with 2 unless every tool is installed.
bench_tools() {
    local name="$1" tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$name: $tool is missing" >&2; exit 2; }
    done
}
