#!/usr/bin/env bash
# The built page in this machine's Chromium (headless), against the demonstration's simulated
# controller, with no device involved: the page loads under its Content-Security-Policy with an
# empty console, reads the version, patches, and shows the program's words; in a Chromium without
# WebHID, and from an address that is no secure context, it says so plainly and the demonstration
# still works.
# usage: check-web-browser.sh SITE
set -euo pipefail
site=${1:?usage: check-web-browser.sh SITE}
here=$(cd "$(dirname "$0")" && pwd)
[ -x /usr/bin/chromium ] || { echo "FAIL: Chromium is missing (Debian package chromium)"; exit 1; }
work=$(mktemp -d)
"$here/serve-web.sh" "$site" 0 >"$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 100); do
    port=$(grep -o ' port [0-9]*' "$work/server.log" | cut -d' ' -f3) && [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the page's server did not start: $(cat "$work/server.log")"; exit 1; }

success="Success to patch touch parameters."
status=0
echo "--- the demonstration, patched"
/usr/bin/python3 "$here/lab/page.py" "http://localhost:$port/#demo" --patch --timeout 60 \
    --expect-outcome patched --expect-message "$success" --expect-text '^firmware 1\.0\.7: patched$' ||
    status=1
echo "--- a Chromium without WebHID"
/usr/bin/python3 "$here/lab/page.py" "http://localhost:$port/#demo" --patch --timeout 60 \
    --chromium-flag=--disable-blink-features=WebHID --expect-unsupported 'no WebHID' \
    --expect-outcome patched --expect-message "$success" || status=1
echo "--- from an insecure origin (plain http to a name other than localhost)"
/usr/bin/python3 "$here/lab/page.py" "http://touchpatch.test:$port/#demo" --timeout 60 \
    --chromium-flag="--host-resolver-rules=MAP touchpatch.test 127.0.0.1" \
    --expect-unsupported 'not served over HTTPS' --expect-outcome patch-applies --expect-message "" || status=1
exit $status
