#!/usr/bin/env bash
# Checks the built web page: every file it needs is there; it asks nothing of another origin (no
# address in its files but its own); its Content-Security-Policy allows its own scripts and
# WebAssembly and nothing else, and no script needs eval; the page without the demonstration's
# files stays within 200 KB. Prints the sizes.
# usage: check-web-site.sh SITE
set -euo pipefail
site=${1:?usage: check-web-site.sh SITE}
fail() { echo "FAIL: $*" >&2; exit 1; }

page_files="index.html touchpatch.css touchpatch-page.js touchpatch.js touchpatch.wasm"
demo_files="touchpatch-demo.js touchpatch-demo-model.js touchpatch-demo-model.wasm"
for file in $page_files $demo_files; do
    [ -s "$site/$file" ] || fail "$site/$file is missing"
done
extra=$(cd "$site" && ls | grep -Fvx -f <(printf '%s\n' $page_files $demo_files) || true)
[ -z "$extra" ] || fail "files that are no part of the page: $extra"

# The one address in the page's own words is the scheme it tells users to open it with.
addresses=$(cd "$site" && grep -EHo '(https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,}[^"'"'"' )]*' \
    index.html touchpatch.css ./*.js || true)
[ -z "$addresses" ] || fail "addresses of other origins: $addresses"
grep -Eq '(src|href)="(https?:)?//' "$site/index.html" && fail "index.html loads from another origin"

policy=$(grep -o 'http-equiv="Content-Security-Policy" content="[^"]*"' "$site/index.html") ||
    fail "index.html has no Content-Security-Policy"
for directive in "default-src 'none'" "script-src 'self' 'wasm-unsafe-eval'" "connect-src 'self'" \
    "style-src 'self'"; do
    grep -Fq "$directive" <<<"$policy" || fail "the policy lacks $directive: $policy"
done
grep -Eq "unsafe-inline|'unsafe-eval'" <<<"$policy" && fail "the policy allows inline or eval: $policy"
grep -Eq '<script>|<style>|style="| on[a-z]+="' "$site/index.html" &&
    fail "index.html has inline script or style, which the policy forbids"
grep -El '\beval\(|new Function\(' "$site"/*.js && fail "a script uses eval"

size() { cat "$@" | wc -c; }
gzipped() { cat "$@" | gzip -9 -n | wc -c; }
page=$(for file in $page_files; do echo "$site/$file"; done)
demo=$(for file in $demo_files; do echo "$site/$file"; done)
printf 'web page sizes, in bytes\n'
for file in $page_files $demo_files; do
    printf '  %-28s %7d  gzip %6d\n' "$file" "$(size "$site/$file")" "$(gzipped "$site/$file")"
done
total=$(size $page)
printf '  %-28s %7d  gzip %6d  (goal: at most 204800)\n' "the page" "$total" "$(gzipped $page)"
printf '  %-28s %7d  gzip %6d\n' "the demonstration's files" "$(size $demo)" "$(gzipped $demo)"
[ "$total" -le 204800 ] || fail "the page is $total bytes, over 200 KB"
echo "ok: the page's files are its own, its policy is strict, and it is $total bytes"
