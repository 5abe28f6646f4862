#!/usr/bin/env bash
# Builds the modules out of tree against the installed Debian kernel headers
# with W=1 and sparse, in a build folder of their own; fails on any compiler
# or sparse warning from our files and on any warning of modpost, which only
# ever looks at our modules here.
#   kbuild.sh SRC_DIR OUT_DIR KDIR testbed|board MODULE...
set -euo pipefail
src="$1" out="$2" kdir="$3" kind="$4"
shift 4
mods=("$@")

mkdir -p "$out"
top="$out/Kbuild"
: >"$top.new"
for m in "${mods[@]}"; do
  mkdir -p "$out/$m"
  for f in "$src/$m"/*.c "$src/$m"/Kbuild; do
    ln -sf "$f" "$out/$m/$(basename "$f")"
  done
  echo "obj-m += $m/" >>"$top.new"
done
mv "$top.new" "$top"

args=(-C "$kdir" M="$out" W=1 C=1 KV8_INC="$src/include")
[[ $kind == testbed ]] && args+=(KV8_TESTBED=y)
log="$out/build.log"
set +e
make "${args[@]}" modules >"$log" 2>&1
rc=$?
set -e
# Our files are reached through the symlinks in OUT_DIR or the include folder.
# modpost shouts ("WARNING: modpost: ...") and may name no file of ours.
{
  grep -E "(warning|error):" "$log" | grep -E "($out|$src|kv8)"
  grep -E "^(WARNING|ERROR):" "$log"
} >"$out/warnings.log" || true
if [[ -s $out/warnings.log ]]; then
  cat "$log"
  echo "kbuild: warnings or errors in our files:" >&2
  cat "$out/warnings.log" >&2
  exit 1
fi
if ((rc)); then
  cat "$log"
  exit "$rc"
fi
grep -E "(warning|error):" "$log" || true
exit 0
