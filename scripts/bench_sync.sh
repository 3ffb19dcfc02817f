#!/usr/bin/env bash
# The sync's figures beside vdirsyncer's on one throwaway Radicale: both take a book of
# ROWS cards into an empty register or folder (the first sync), then sync again with
# nothing changed. One round each: vdirsyncer's listing of a large book takes minutes.
#   bench_sync.sh KINROLL_TOOL [ROWS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/dav_test_server.sh"

tool="$(realpath -- "$1")"
rows="${2:-32767}"
for program in radicale vdirsyncer curl; do
    command -v "$program" >/dev/null || { echo "bench_sync.sh: $program is not installed" >&2; exit 1; }
done

work="$(mktemp -d /tmp/kinroll-sync-bench.XXXXXX)"
trap 'kinroll_dav_main remove "$work/dav" >/dev/null 2>&1 || true; rm -rf -- "$work"' EXIT
kinroll_dav_main init "$work/dav"
kinroll_dav_main start "$work/dav"
book="$(kinroll_dav_main newbook "$work/dav" bench)"
password="$(kinroll_dav_main password "$work/dav")"

# The cards go straight into Radicale's storage: uploading them one by one is not what
# is measured.
folder="$work/dav/collections/collection-root/kinroll/bench"
awk -v rows="$rows" -v folder="$folder" 'BEGIN {
    for (i = 1; i <= rows; i++) {
        uid = sprintf("kinroll-bench-%05d", i)
        file = folder "/" uid ".vcf"
        printf "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:%s\r\nFN:First%d Last%d\r\nN:Last%d;First%d;;;\r\n", uid, i, i, i, i > file
        printf "EMAIL:person%d@example.org\r\nTEL:+44 20 7946 %04d\r\nADR:;;%d High Street;Town;County;AB1 2CD;\r\n", i, i % 10000, i > file
        printf "NOTE:a note for card %d\r\nEND:VCARD\r\n", i > file
        close(file)
    }
}'
# Radicale reads every card once to fill its cache; neither side pays that.
curl -s -o /dev/null -u "kinroll:$password" -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' \
    --data '<?xml version="1.0"?><sync-collection xmlns="DAV:"><sync-token/><sync-level>1</sync-level><prop><getetag/></prop></sync-collection>' \
    "$book"

seconds() { # COMMAND...: runs it, prints its wall time in seconds
    local start end
    start="$(date +%s.%N)"
    "$@" >"$work/out.log" 2>&1 || { echo "bench_sync.sh: $* failed:" >&2; cat "$work/out.log" >&2; exit 1; }
    end="$(date +%s.%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

# Kinroll: an empty register, the book in its settings.
mkdir -p "$work/kinroll/config/Kinroll"
cat >"$work/kinroll/config/Kinroll/Kinroll.conf" <<CONF
[CardDAV]
Url=$book
UserName=kinroll
Password=$password
CONF
chmod 600 "$work/kinroll/config/Kinroll/Kinroll.conf"
kinroll_sync() {
    (cd "$work/kinroll" && XDG_CONFIG_HOME="$work/kinroll/config" "$tool" --database "$work/kinroll/Address.mdb" sync)
}
kinroll_first="$(seconds kinroll_sync)"
taken="$("$tool" --database "$work/kinroll/Address.mdb" list | wc -l)"
[ "$taken" -eq "$rows" ] || { echo "bench_sync.sh: Kinroll took $taken cards of $rows" >&2; exit 1; }
kinroll_again="$(seconds kinroll_sync)"

# vdirsyncer: an empty folder.
mkdir -p "$work/vdir/cards" "$work/vdir/status"
cat >"$work/vdir/config" <<CONF
[general]
status_path = "$work/vdir/status/"
[pair book]
a = "folder"
b = "server"
collections = null
[storage folder]
type = "filesystem"
path = "$work/vdir/cards/"
fileext = ".vcf"
[storage server]
type = "carddav"
url = "$book"
username = "kinroll"
password = "$password"
CONF
vdirsyncer -c "$work/vdir/config" discover </dev/null >/dev/null 2>&1
vdirsyncer_sync() { vdirsyncer -c "$work/vdir/config" sync; }
vdir_first="$(seconds vdirsyncer_sync)"
vdir_again="$(seconds vdirsyncer_sync)"

held=$(ls "$work/vdir/cards" | wc -l)
[ "$held" -eq "$rows" ] || { echo "bench_sync.sh: vdirsyncer took $held cards of $rows" >&2; exit 1; }

over=0
row() { # NAME KINROLL VDIRSYNCER BAR
    local ratio verdict
    ratio="$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a / b }')"
    if awk -v r="$ratio" -v bar="$4" 'BEGIN { exit !(r <= bar) }'; then verdict="holds"; else verdict="OVER THE BAR"; over=1; fi
    printf '| %-44s | %9.2f s | %9.2f s | %6.3f × | ≤ %s × | %s |\n' "$1" "$2" "$3" "$ratio" "$4" "$verdict"
}
echo
echo "Sync with a CardDAV book of $rows cards on Radicale $(radicale --version), beside vdirsyncer $(vdirsyncer --version | awk '{print $NF}'):"
echo
echo "| Sync | kinroll-tool sync | vdirsyncer sync | ratio | bar | |"
echo "|---|---:|---:|---:|---:|---|"
row "first sync, the whole book into an empty side" "$kinroll_first" "$vdir_first" 1
row "the next sync, nothing changed" "$kinroll_again" "$vdir_again" 0.1
echo
if [ "$over" = 0 ]; then echo "Both sync bars hold."; else echo "A sync bar does not hold."; fi
