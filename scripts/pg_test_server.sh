#!/usr/bin/env bash
# A throwaway PostgreSQL for the tests: its data and its Unix socket in one folder,
# no TCP, local connections trusted (the folder is its owner's alone).
#   pg_test_server.sh init  DIR    create a cluster in DIR (DIR must not exist)
#   pg_test_server.sh start DIR    start it unless it runs; the socket is DIR itself
#   pg_test_server.sh stop  DIR [MODE]  stop it (MODE: fast, the default, or immediate)
#   pg_test_server.sh remove DIR   stop it if running and delete DIR
# PostgreSQL refuses to run as root; as root, the server runs as the postgres user.
set -euo pipefail

KINROLL_PG_PORT="${KINROLL_PG_PORT:-5432}"

kinroll_pg_bin() {
    local dir
    # The newest installed version first.
    while IFS= read -r dir; do
        [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ] && { echo "$dir"; return 0; }
    done < <(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r)
    command -v initdb >/dev/null 2>&1 && { dirname "$(command -v initdb)"; return 0; }
    return 1
}

kinroll_pg_as_owner() {
    # From /, since the caller's folder may be closed to the server's user.
    if [ "$(id -u)" -eq 0 ]; then
        (cd / && setpriv --reuid=postgres --regid=postgres --init-groups -- "$@")
    else
        (cd / && "$@")
    fi
}

# pg_ctl hands its -o string to a shell: a word in single quotes, whatever it holds.
kinroll_pg_shell_word() {
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
}

kinroll_pg_main() {
    local cmd="$1" dir bin
    # Absolute, since the server's commands run from /.
    dir="$(realpath -m -- "$2")"
    bin="$(kinroll_pg_bin)" || { echo "PostgreSQL's initdb and pg_ctl were not found" >&2; return 1; }
    case "$cmd" in
    init)
        mkdir -m 700 -- "$dir" || return 1
        if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres -- "$dir" || return 1; fi
        kinroll_pg_as_owner "$bin/initdb" -D "$dir/data" -E UTF8 --locale=C --auth=trust \
            -U postgres >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
        ;;
    start)
        kinroll_pg_as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 && return 0
        kinroll_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-k $(kinroll_pg_shell_word "$dir") -p $(kinroll_pg_shell_word "$KINROLL_PG_PORT") -c listen_addresses= -c fsync=off -c max_connections=200" \
            start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
        ;;
    stop)
        kinroll_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m "${3:-fast}" stop >/dev/null
        ;;
    remove)
        if [ -f "$dir/data/postmaster.pid" ]; then
            kinroll_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null 2>&1 || true
        fi
        rm -rf -- "$dir"
        ;;
    *)
        echo "usage: $0 init|start|stop|remove DIR" >&2
        return 2
        ;;
    esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    [ $# -ge 2 ] || { echo "usage: $0 init|start|stop|remove DIR [MODE]" >&2; exit 2; }
    kinroll_pg_main "$@"
fi
