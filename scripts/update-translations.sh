#!/usr/bin/env bash
# Gathers the window's own texts (tr()) into the translation template, ready for a translator
# (Qt Linguist). Needs lupdate from qt6-l10n-tools.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$lupdate" -silent -I . -locations relative -no-obsolete window main.cpp \
    -ts resources/translations/ombrel_en.ts
