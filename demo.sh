#!/usr/bin/env bash
# The demo gateway: builds a gateway home under build/demo and shows the
# programs at work on it. Run through `make demo`.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
BIN="$PWD/$BUILD_DIR/bin"
DEMO="$PWD/$BUILD_DIR/demo"

rm -rf "$DEMO"
mkdir -p "$DEMO"
echo "== demo gateway in $DEMO"
ls "$BIN"
