# Shared by the command-line tests: source it, call check for each case and finish at the end.
fails=0

check() {  # name, expected, actual
    if [ "$2" == "$3" ]; then echo "ok   $1"; else
        echo "FAIL $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"
        fails=$((fails + 1)); fi
}

# The script counts as one test; its exit status says whether every check held.
finish() {
    echo "$((fails == 0 ? 1 : 0)) passed, $fails failed"
    [ "$fails" -eq 0 ]
}
