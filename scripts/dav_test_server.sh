#!/usr/bin/env bash
# A throwaway Radicale (CardDAV) for the tests: its config, password file, storage and
# log in one folder, on a free loopback port, one user `kinroll` with a random password.
#   dav_test_server.sh init   DIR        create DIR (must not exist) with a config and a password
#   dav_test_server.sh start  DIR        start it unless it runs; waits until it answers
#   dav_test_server.sh stop   DIR        stop it
#   dav_test_server.sh remove DIR        stop it if running and delete DIR
#   dav_test_server.sh url    DIR        the server's root URL
#   dav_test_server.sh password DIR      the user's password
#   dav_test_server.sh newbook DIR NAME  a fresh address book NAME; prints its URL
set -euo pipefail

kinroll_dav_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

kinroll_dav_running() {
    local dir="$1" pid
    [ -f "$dir/radicale.pid" ] || return 1
    pid="$(cat -- "$dir/radicale.pid")"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

kinroll_dav_url() {
    printf 'http://127.0.0.1:%s/\n' "$(cat -- "$1/port")"
}

kinroll_dav_main() {
    local cmd="$1" dir
    dir="$(realpath -m -- "$2")"
    case "$cmd" in
    init)
        command -v radicale >/dev/null 2>&1 || { echo "radicale was not found" >&2; return 1; }
        mkdir -m 700 -- "$dir" || return 1
        mkdir -m 700 -- "$dir/collections"
        kinroll_dav_free_port >"$dir/port"
        head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/password"
        printf 'kinroll:%s\n' "$(cat -- "$dir/password")" >"$dir/users"
        chmod 600 -- "$dir/users" "$dir/password"
        cat >"$dir/config" <<CONFIG
[server]
hosts = 127.0.0.1:$(cat -- "$dir/port")

[auth]
type = htpasswd
htpasswd_filename = $dir/users
htpasswd_encryption = plain
delay = 0

[rights]
type = owner_only

[storage]
filesystem_folder = $dir/collections

[web]
type = none

[logging]
level = warning
CONFIG
        ;;
    start)
        kinroll_dav_running "$dir" && return 0
        local url i
        url="$(kinroll_dav_url "$dir")"
        (cd / && exec setsid radicale --config "$dir/config" >>"$dir/server.log" 2>&1 </dev/null) &
        echo $! >"$dir/radicale.pid"
        for i in $(seq 1 150); do
            if curl -s -o /dev/null --max-time 1 "$url"; then
                return 0
            fi
            kinroll_dav_running "$dir" || break
            sleep 0.1
        done
        echo "Radicale did not start:" >&2
        cat -- "$dir/server.log" >&2
        return 1
        ;;
    stop)
        kinroll_dav_running "$dir" || return 0
        local pid i
        pid="$(cat -- "$dir/radicale.pid")"
        kill "$pid" 2>/dev/null || true
        for i in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
        rm -f -- "$dir/radicale.pid"
        ;;
    remove)
        kinroll_dav_main stop "$dir" || true
        rm -rf -- "$dir"
        ;;
    url)
        kinroll_dav_url "$dir"
        ;;
    password)
        cat -- "$dir/password"
        ;;
    newbook)
        local name="$3" book status
        book="$(kinroll_dav_url "$dir")kinroll/$name/"
        status="$(curl -s -o /dev/null -w '%{http_code}' -X MKCOL -u "kinroll:$(cat -- "$dir/password")" \
            -H 'Content-Type: application/xml; charset=utf-8' --data-binary @- "$book" <<'BODY'
<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set><D:prop>
    <D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>
  </D:prop></D:set>
</D:mkcol>
BODY
        )"
        [ "$status" = 201 ] || { echo "MKCOL $book gave $status" >&2; return 1; }
        echo "$book"
        ;;
    *)
        echo "usage: $0 init|start|stop|remove|url|password DIR, or newbook DIR NAME" >&2
        return 2
        ;;
    esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    [ $# -ge 2 ] || { echo "usage: $0 init|start|stop|remove|url|password DIR, or newbook DIR NAME" >&2; exit 2; }
    kinroll_dav_main "$@"
fi
