# Helpers the benchmark scripts share; sourced, not run.

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Puts a report into a markdown file between two marker lines, in place of what stood there
# before; the markers are added at the end the first time.
#   put_in_docs DOC BEGIN-LINE END-LINE REPORT
put_in_docs() {
    local doc=$1 begin=$2 end=$3 report=$4
    [ -f "$doc" ] || printf '# Benchmarks\n' > "$doc"
    if ! grep -qF "$begin" "$doc"; then printf '\n%s\n%s\n' "$begin" "$end" >> "$doc"; fi
    awk -v b="$begin" -v e="$end" -v f="$report" '
        $0 == b { print; while ((getline line < f) > 0) print line; skip = 1; next }
        $0 == e { skip = 0 }
        !skip' "$doc" > "$doc.new"
    mv "$doc.new" "$doc"
    echo "   and in $doc"
}

# A make-tree tree of KIND in DIR, rebuilt only when the generator changes; its id in STAMP.
# Needs $mk, the make-tree program.
#   make_kind KIND DIR STAMP
make_kind() {
    local id
    id=$("$mk" --id "$1")
    if [ ! -f "$3" ] || [ "$(head -n 1 "$3")" != "$id" ]; then
        echo "== generating $1 in $2"
        rm -rf "${2:?}"
        mkdir -p "$(dirname "$2")"
        "$mk" "$1" "$2" > "$3.new"
        mv "$3.new" "$3"
    fi
}

# Each "tree|name|command" of the array named RUNS once a round, in order, for ROUNDS rounds,
# through timed-run; lines "round|tree|name|wall cpu rss" go to RESULTS.
#   interleave RUNS ROUNDS TIMED RESULTS
interleave() {
    local -n runs_=$1
    local r entry tree name cmd argv
    for ((r = 1; r <= $2; r++)); do
        echo "== round $r of $2"
        for entry in "${runs_[@]}"; do
            IFS='|' read -r tree name cmd <<< "$entry"
            read -r -a argv <<< "$cmd"  # split, never globbed
            echo "$r|$tree|$name|$("$3" -- "${argv[@]}")" >> "$4"
        done
    done
}

# Per run of RUNS, the medians of RESULTS and the ratio of its wall and CPU time (user +
# system) to the first run of its tree, taken round by round: "median (least-most)".
#   ratio_table RUNS RESULTS
ratio_table() {
    local -n runs_=$1
    local results=$2 entry tree name rows wall cpu rss first=""
    ratio() {  # FIELD (1 wall, 2 CPU) FIRST THIS
        local r
        r=$(awk -F'|' -v a="$2" -v b="$3" -v f="$1" '
            { split($4, t, " "); w[$1, $2 "|" $3] = t[f]; if ($1 > n) n = $1 }
            END { for (r = 1; r <= n; r++) print w[r, b] / w[r, a] }' "$results")
        printf '%.3f (%.3f-%.3f)' "$(median <<< "$r")" "$(sort -g <<< "$r" | head -n1)" \
            "$(sort -g <<< "$r" | tail -n1)"
    }
    echo "| tree | run | wall s | CPU s | peak MiB | wall ratio | CPU ratio |"
    echo "|---|---|---|---|---|---|---|"
    for entry in "${runs_[@]}"; do
        IFS='|' read -r tree name _ <<< "$entry"
        [ "${first%%|*}" = "$tree" ] || first="$tree|$name"
        rows=$(grep -F "|$tree|$name|" "$results" | cut -d'|' -f4)
        wall=$(cut -d' ' -f1 <<< "$rows" | median)
        cpu=$(cut -d' ' -f2 <<< "$rows" | median)
        rss=$(cut -d' ' -f3 <<< "$rows" | median)
        awk -v t="$tree" -v n="$name" -v w="$wall" -v c="$cpu" -v m="$rss" \
            -v rw="$(ratio 1 "$first" "$tree|$name")" -v rc="$(ratio 2 "$first" "$tree|$name")" \
            'BEGIN { printf "| %s | %s | %.3f | %.3f | %.1f | %s | %s |\n", t, n, w, c, m / 1024, rw, rc }'
    done
}

# Release builds of the working tree in REPO/build-release and of REV from a copy in SRC (an
# empty folder); sets current and base (the two ombrel-scan), timed (timed-run) and mk
# (make-tree).
#   build_with_baseline REPO REV SRC
build_with_baseline() {
    local build=$1/build-release
    echo "== building current and $2 (Release)"
    cmake -S "$1" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
    cmake --build "$build" -j2 --target ombrel-scan make-tree timed-run > /dev/null
    git -C "$1" archive "$2" | tar -x -C "$3"
    cmake -S "$3" -B "$3/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOMBREL_WINDOW=OFF > /dev/null
    cmake --build "$3/build" -j2 --target ombrel-scan > /dev/null
    current=$build/ombrel-scan
    base=$3/build/ombrel-scan
    timed=$build/bench/timed-run
    mk=$build/bench/make-tree
}
