#!/bin/sh
# Strips a program as Debian's own packages are stripped: the symbols and the compiler's notes.
exec strip --remove-section=.comment --remove-section=.note "$@"
