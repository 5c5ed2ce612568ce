#!/usr/bin/env bash
# --export FILE and --map FILE never harm an existing FILE: a run that fails, or ends by a
# signal, leaves it byte for byte and nothing new beside it; one that succeeds replaces it.
set -u
scan=$1
refuse=${2:-}  # tests/tools/refuse_calls.cpp
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; done
    for m in "$tmp"/t/sub/hang "$tmp"/fuse; do fusermount3 -u -z "$m" 2>/dev/null; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

. "$(dirname "$0")/check.sh"

t=$tmp/t
mkdir -p "$t/sub/hang" "$tmp/out" "$tmp/hidden"
for i in $(seq 1 1000); do printf '%s\n' "$t/w/d$i"; done | xargs mkdir -p
for i in $(seq 1 1000); do printf '%s\n' "$t/w/d$i/f"; done | xargs truncate -s 5000
printf 'last week\n' >"$tmp/out/old"

# FILE's folder as it stands: names, and each file's bytes.
state() { (cd "$1" && ls -A && cat -- * 2>/dev/null | md5sum); }
# One run against FILE, which holds last week's text: it must still, with nothing beside it.
kept() {  # name, folder, file, expected status, command...
    local name=$1 dir=$2 file=$3 want=$4; shift 4
    cp "$tmp/out/old" "$dir/$file"
    local before; before=$(state "$dir")
    "$@" >/dev/null 2>"$tmp/err"; local rc=$?
    check "$name: exit $want, FILE and its folder as they were" "$want $before" \
        "$rc $(state "$dir")"
}

for how in --export --map; do
    kept "$how, DIR missing" "$tmp/out" e 1 "$scan" $how "$tmp/out/e" "$t/missing"
    # A write refused for the file's size: EFBIG, as on a full quota.
    kept "$how, a write fails (EFBIG)" "$tmp/out" e 1 \
        bash -c 'trap "" XFSZ; ulimit -f 16; exec "$@"' sh "$scan" $how "$tmp/out/e" "$t"
    check "$how, a write fails: named" "ombrel-scan: $tmp/out/e: File too large" \
        "$(sed 's/write: //' "$tmp/err")"
done
"$scan" --export "$tmp/out/e" "$t" >/dev/null; ln -f "$tmp/out/e" "$tmp/out/e2"
ln -s e "$tmp/out/e3"
for page in e e2 e3; do
    err=$("$scan" --map "$tmp/out/$page" --import "$tmp/out/e" 2>&1); rc=$?
    check "--map $page over the export e it reads: refused" \
        "2 ombrel-scan: $tmp/out/$page: the page would overwrite the export it is made from" "$rc $err"
done
check "--map over the export it reads: the export kept" "[1,2,{" "$(head -c 6 "$tmp/out/e")"
rm -f "$tmp/out/e" "$tmp/out/e2" "$tmp/out/e3"

# Success: a link's target is replaced and the link kept; another hard link keeps the old
# file; the mode is kept.
cp "$tmp/out/old" "$tmp/out/target"; chmod 604 "$tmp/out/target"
ln "$tmp/out/target" "$tmp/out/hard"; ln -s ../out/target "$tmp/hidden/link"
for how in --export --map; do
    "$scan" $how "$tmp/hidden/link" "$t" >/dev/null; rc=$?
    check "$how through a link: exit 0, link kept, target replaced with its mode, hard link old" \
        "0 ../out/target 604 last week" \
        "$rc $(readlink "$tmp/hidden/link") $(stat -c %a "$tmp/out/target") $(cat "$tmp/out/hard")"
    check "$how through a link: the target holds the new file" 1 \
        "$(head -c 200 "$tmp/out/target" | grep -c -e '^\[1,2,{' -e '<svg')"
done
if [ "$(id -u)" = 0 ]; then
    chown 65534:65534 "$tmp/out/target"
    "$scan" --export "$tmp/out/target" "$t" >/dev/null
    check "another user's file keeps its owner" "65534:65534 604" \
        "$(stat -c '%u:%g %a' "$tmp/out/target")"
fi
rm "$tmp/out/target" "$tmp/out/hard" "$tmp/hidden/link"
mkfifo "$tmp/out/fifo"
for how in --export --map; do
    cat "$tmp/out/fifo" >"$tmp/read" &
    "$scan" $how "$tmp/out/fifo" "$t" >/dev/null; rc=$?
    wait $!
    check "$how into a FIFO: written in place" "0 p yes" \
        "$rc $(stat -c %A "$tmp/out/fifo" | head -c 1) $([ -s "$tmp/read" ] && echo yes)"
done
rm "$tmp/out/fifo"

# A sandbox that refuses linkat, so the unnamed file cannot be named (a named copy takes
# FILE's place), or a file system that cannot flush.
if [ -n "$refuse" ]; then
    for refused in "EPERM linkat" "EINVAL fsync"; do
        for how in --export --map; do
            cp "$tmp/out/old" "$tmp/out/e"
            "$refuse" $refused "$scan" $how "$tmp/out/e" "$t/w" >/dev/null; rc=$?
            check "$how, $refused: FILE replaced, nothing beside it" "0 e old 1" \
                "$rc $(cd "$tmp/out" && ls -A | tr '\n' ' ')$(head -c 200 "$tmp/out/e" |
                    grep -c -e '^\[1,2,{' -e '<svg')"
        done
    done
    rm "$tmp/out/e"
fi

# The rows' reader gone before the page is made: the page is still put in place whole.
"$scan" --map "$tmp/out/page" "$t/w" | (exec 0<&-; :)
check "--map FILE with the rows' reader gone: SIGPIPE, the page whole" "141 </svg>" \
    "${PIPESTATUS[0]} $(tail -c 7 "$tmp/out/page")"
rm -f "$tmp/out/page"

# A disk that fills: a small file system of its own, in a mount namespace of its own.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    for how in --export --map; do
        err=$(unshare -m bash -c 'mount -t tmpfs -o size=64k none "$1" && printf "last week\n" >"$1/e" &&
            s=$(ls -A "$1"; md5sum <"$1/e"); "$2" '"$how"' "$1/e" "$3" >/dev/null 2>&1; rc=$?
            echo "$rc $([ "$s" = "$(ls -A "$1"; md5sum <"$1/e")" ] && echo kept)"' sh \
            "$tmp/hidden" "$scan" "$t/w")
        check "$how, the disk fills: exit 1, FILE kept, nothing beside it" "1 kept" "$err"
    done
else
    echo "skip a full disk: needs root and a mount namespace"
fi

# Signals during the walk: a folder below DIR on a FUSE mount whose daemon is stopped holds
# the walk there. FILE's folder is a plain one (an unnamed file) and a FUSE one (no O_TMPFILE:
# a unique name, which the handler removes).
started() {  # mountpoint: bindfs's id in $bindfs once mounted
    bindfs -f -o attr_timeout=0,entry_timeout=0,negative_timeout=0 "$2" "$1" 2>/dev/null &
    bindfs=$!; pids+=("$bindfs")
    for _ in $(seq 200); do
        [ "$(stat -c %d "$1")" != "$(stat -c %d "$1/..")" ] && return 0
        sleep 0.05
    done
    return 1
}
# Waits until pid has a file open in folder: the new file, made before the walk.
opened_in() {
    for _ in $(seq 400); do
        for fd in /proc/"$1"/fd/*; do
            case $(readlink "$fd" 2>/dev/null) in "$2"/*) return 0 ;; esac
        done
        sleep 0.05
    done
    return 1
}
# Waits for pid's status; one still running after 20 s is killed (and the test fails).
ended() {
    for _ in $(seq 400); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$1" 2>/dev/null && { kill -KILL "$1"; kill -CONT "$hang"; }
    wait "$1" 2>/dev/null
}
mkdir -p "$tmp/hang-src" "$tmp/fuse-src" "$tmp/fuse"
truncate -s 10 "$tmp/hang-src/f"
if [ -w /dev/fuse ] && command -v bindfs >/dev/null && started "$t/sub/hang" "$tmp/hang-src"; then
    hang=$bindfs
    started "$tmp/fuse" "$tmp/fuse-src" || echo "skip: the second FUSE mount failed"
    kill -STOP "$hang"
    for dir in "$tmp/out" "$tmp/fuse"; do
        for how in --export --map; do
            for sig in TERM INT HUP USR1 KILL; do
                # A SIGKILL may leave the unique name: only FILE is asked of it there.
                [ "$sig" = KILL ] && [ "$dir" = "$tmp/fuse" ] && continue
                cp "$tmp/out/old" "$dir/e"
                before=$(state "$dir")
                # A shell's background job ignores SIGINT: not the scan.
                env --default-signal=INT "$scan" $how "$dir/e" "$t" >/dev/null 2>&1 &
                pid=$!
                opened_in "$pid" "$dir" || echo "no file opened in $dir"
                kill -"$sig" "$pid"; ended "$pid"; rc=$?
                check "$how into ${dir#$tmp/}, SIG$sig in the walk: FILE and its folder as they were" \
                    "$((128 + $(kill -l "$sig"))) $before" "$rc $(state "$dir")"
            done
        done
    done 2>/dev/null  # the shell's word on each killed job
    # The folder removed while the walk is held: the last step fails, and says so.
    mkdir "$tmp/gone"
    "$scan" --export "$tmp/gone/e" "$t" >/dev/null 2>"$tmp/err" &
    pid=$!
    opened_in "$pid" "$tmp/gone"; rmdir "$tmp/gone"; kill -CONT "$hang"; ended "$pid"; rc=$?
    check "the folder removed during the run: exit 1, named" \
        "1 ombrel-scan: $tmp/gone/e: No such file or directory" "$rc $(cat "$tmp/err")"
else
    echo "skip signals during the walk: no usable FUSE mount (scripts/setup.sh installs bindfs)"
fi

finish
