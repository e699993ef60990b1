#!/usr/bin/env bash
# Two processes upgrade one project file at once, round after round: the
# example caller started twice on the same file. One waits for the other
# and then works on what it finds.
#   - a .VOZ file: exactly one caller upgrades it into p.JGCX; the other
#     finds the file gone ("no such project file"), and no second converted
#     file (p1.JGCX) ever appears;
#   - a .JGCX file, one caller renaming the members of key 10 and the other
#     those of key 13: both complete and the file holds both renames, so
#     neither upgrade was lost.
# Nothing but the upgraded file is left in the folder.
# usage: two-callers.sh EXAMPLE_CALLER FIXTURE_TOOL
set -eu
caller_program=$1
fixture=$2
rounds=${TWO_CALLERS_ROUNDS:-12}

fail() {
  echo "two-callers: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/datamend-two-callers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The backup copies go beside the calling program, so it runs from here.
mkdir "$work/bin" "$work/files"
caller=$work/bin/example_caller
cp "$caller_program" "$caller"
files=$work/files

# Runs the two given argument lists (separated by "--") as two callers at
# once; their exit codes go to $first and $second, their stderr to
# $files/../first.err and second.err.
run_both() {
  local a=() b=() in_b=0
  for arg in "$@"; do
    if [ "$arg" = "--" ]; then in_b=1; elif [ $in_b = 0 ]; then a+=("$arg"); else b+=("$arg"); fi
  done
  "$caller" "${a[@]}" >/dev/null 2>"$work/first.err" &
  local pa=$!
  "$caller" "${b[@]}" >/dev/null 2>"$work/second.err" &
  local pb=$!
  first=0
  second=0
  wait $pa || first=$?
  wait $pb || second=$?
}

folder_holds() {
  local listing
  listing=$(cd "$files" && LC_ALL=C ls -A | tr '\n' ' ')
  [ "$listing" = "$* " ] || fail "round $round: the folder holds: $listing(expected: $*)"
}

for round in $(seq 1 "$rounds"); do
  rm -rf "${files:?}"/* "$files"/.[!.]* "$work/bin/Back"
  "$fixture" make "$files/p.VOZ" 10.00
  run_both 16.00 10.00 "$files/p.VOZ" -- 16.00 10.00 "$files/p.VOZ"
  upgraded=$(( (first == 0) + (second == 0) ))
  [ $upgraded = 1 ] || fail "round $round: $upgraded callers reported p.VOZ upgraded" \
    "($(cat "$work/first.err" "$work/second.err"))"
  [ $first = 1 ] || [ $second = 1 ] || fail "round $round: exit codes $first and $second"
  loser=$work/first.err
  [ $first = 0 ] && loser=$work/second.err
  grep -q "^not upgraded: no such project file - $files/p.VOZ\$" "$loser" ||
    fail "round $round: the second caller's reason: $(cat "$loser")"
  folder_holds p.JGCX
  "$fixture" describe "$files/p.JGCX" | grep -q "^PROFILE.INI enciphered VERSION=16.00\$" ||
    fail "round $round: p.JGCX is not the upgraded file"
done

for round in $(seq 1 "$rounds"); do
  rm -rf "${files:?}"/* "$files"/.[!.]* "$work/bin/Back"
  "$fixture" make "$files/q.JGCX" 10
  # Each records a version no later than the other's key, so that whichever
  # comes second still runs its steps rather than be refused.
  run_both 10 10 "$files/q.JGCX" -- 10 13 "$files/q.JGCX"
  [ $first = 0 ] && [ $second = 0 ] ||
    fail "round $round: exit codes $first and $second ($(cat "$work/first.err" "$work/second.err"))"
  folder_holds q.JGCX
  members=$("$fixture" describe "$files/q.JGCX" | cut -d' ' -f1 | tr '\n' ' ')
  for renamed in st_TXB11 qst_TXB11 stFLXX2 stFLBL2; do
    case " $members" in
      *" $renamed "*) ;;
      *) fail "round $round: $renamed is missing, an upgrade was lost: $members" ;;
    esac
  done
done
echo "two-callers: $rounds rounds on a .VOZ file and $rounds on a .JGCX file"
