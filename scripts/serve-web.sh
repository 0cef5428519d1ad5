#!/usr/bin/env bash
# Serves the built web page on http://localhost:PORT (default 8000), which browsers treat as a
# secure context, so that WebHID is offered to it: for a technician's laptop. Only this machine
# can reach it. Build it first: cmake --preset web && cmake --build --preset web
# Port 0 takes a free one, which the server's "Serving HTTP on 127.0.0.1 port N" line names. The
# tests and the lab serve the page with it too.
# usage: serve-web.sh [SITE] [PORT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site=${1:-$here/../build/web/site}
port=${2:-8000}
[ -f "$site/index.html" ] || { echo "no page in $site: cmake --preset web && cmake --build --preset web" >&2; exit 1; }
echo "touchpatch: open http://localhost:$port/ in Chrome or Edge (http://localhost:$port/#demo for the demonstration); Ctrl-C stops"
# Debian's own Python, whose types map .wasm to application/wasm.
exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$site" "$port"
