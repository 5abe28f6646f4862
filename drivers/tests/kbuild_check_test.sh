#!/usr/bin/env bash
# kbuild.sh against small modules: the clean one builds; a compiler warning
# and a modpost warning each fail the build and are named.
#   kbuild_check_test.sh KBUILD_SH FIXTURE_DIR KDIR WORK_DIR
set -uo pipefail
kbuild="$1" fixtures="$2" kdir="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# module, exit status wanted (0 or "fails"), text the complaint must hold
cases=(
  "kv8fx_clean|0|"
  "kv8fx_cc_warning|fails|set but not used"
  "kv8fx_section_mismatch|fails|WARNING: modpost:"
)
for c in "${cases[@]}"; do
  IFS='|' read -r module _ _ <<<"$c"
  "$kbuild" "$fixtures" "$work/$module" "$kdir" board "$module" >"$work/$module.out" 2>"$work/$module.err" &
  echo $! >"$work/$module.pid"
done
bad=0
for c in "${cases[@]}"; do
  IFS='|' read -r module want text <<<"$c"
  wait "$(cat "$work/$module.pid")"
  rc=$?
  if [[ $want == 0 && $rc != 0 ]]; then
    echo "FAIL $module: exit $rc, want 0"
    cat "$work/$module.out" "$work/$module.err"
    bad=1
  elif [[ $want == fails && $rc == 0 ]]; then
    echo "FAIL $module: built, want a failure naming \"$text\""
    cat "$work/$module.out"
    bad=1
  elif [[ -n $text ]] && ! grep -qF "$text" "$work/$module.err"; then
    echo "FAIL $module: the complaint does not name \"$text\""
    cat "$work/$module.err"
    bad=1
  else
    echo "PASS $module"
  fi
done
exit "$bad"
