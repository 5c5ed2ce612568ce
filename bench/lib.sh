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

# Makes bench/make_tree's tree KIND under ROOT unless the one there has the same stamp.
#   ensure_tree MAKE-TREE ROOT KIND
ensure_tree() {
    local make=$1 root=$2 kind=$3 id
    id=$("$make" --id "$kind")
    if [ ! -f "$root/$kind.stamp" ] || [ "$(head -n 1 "$root/$kind.stamp")" != "$id" ]; then
        echo "== generating the $kind tree"
        rm -rf "${root:?}/$kind" "$root/$kind.stamp"
        "$make" "$kind" "$root/$kind" > "$root/$kind.stamp.new"
        mv "$root/$kind.stamp.new" "$root/$kind.stamp"
    fi
}
