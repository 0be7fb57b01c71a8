#!/usr/bin/env bash
# The manual page names every setting that legctl reads, as its LEGCTL_
# variable (the list legctl config prints), under ENVIRONMENT, and the user's
# configuration file and the default store under FILES; the global options
# stand once, under OPTIONS, and not again in every command's help.
#
#   tests/scripts/man_page_test.sh LEGCTL MAN_PAGE_GZ
set -euo pipefail
legctl=$1 page=$(zcat "$2")
failures=0
fail() {
  echo "man page: $*" >&2
  failures=$((failures + 1))
}

section() { sed -n "/^\.SH \"\?$1\"\?\$/,/^\.SH /p" <<<"$page"; }
environment=$(section ENVIRONMENT)
files=$(section FILES)

names=$(env -i PATH=/usr/bin:/bin HOME=/nonexistent "$legctl" config --json |
  /usr/bin/python3 -c 'import json, sys; print("\n".join(s["name"] for s in json.load(sys.stdin)["settings"]))')
[[ -n $names ]] || fail "legctl config listed no settings"
for name in $names; do
  grep -qFx ".B LEGCTL_$name" <<<"$environment" || fail "ENVIRONMENT does not name LEGCTL_$name"
done
grep -qFx ".B LEGCTL_DB" <<<"$environment" || fail "ENVIRONMENT does not name LEGCTL_DB, the older name"
grep -q 'are ignored' <<<"$environment" || fail "ENVIRONMENT does not say that unprefixed names are ignored"
# shellcheck disable=SC2016 # the page's text, not this shell's variables
grep -qF '$XDG_CONFIG_HOME/legctl/legctl.toml' <<<"$files" || fail "FILES lacks the user's configuration file"
# shellcheck disable=SC2016
grep -qF '$XDG_DATA_HOME/legctl/legctl.sqlite3' <<<"$files" || fail "FILES lacks the default store"
count=$(grep -c '^Global options:' <<<"$page" || true)
((count == 0)) || fail "the global options are repeated under $count commands"
options=$(section OPTIONS)
grep -qF 'config' <<<"$options" || fail "OPTIONS lacks the global options"

((failures == 0)) || exit 1
echo "man page: every setting, the files and the global options once"
