# Shared by the stand-ins of the system tools: journal and exit codes.
# SYSTOOLS_STATE names a folder holding "journal" (one line per call: the
# tool and its arguments), "exit.<tool>" (the exit code to give, 0 when
# missing) and "parts/<device name>" (the content of each fake partition).
state="${SYSTOOLS_STATE:?SYSTOOLS_STATE not set}"
# The real mounts below are made only where the caller says it runs in a
# private mount namespace of its own.
[ "${SYSTOOLS_PRIVATE_MOUNTS:-}" = 1 ] || { echo "$0: not in a private mount namespace" >&2; exit 99; }
tool="$(basename "$0")"
echo "$tool $*" >> "$state/journal"
code=0
[ -f "$state/exit.$tool" ] && code="$(cat "$state/exit.$tool")"
[ "$code" = 0 ] || exit "$code"
