#!/usr/bin/env bash
# The profile of a project file as a caller of the library finds it after an
# upgrade: every byte of it kept but the VERSION line (comments, blanks
# around "=", a trailing control byte), plain and converted to .JGCX alike;
# and a file whose VERSION does not begin with two digits refused, the file
# byte for byte as it was.
# usage: profile-through-caller.sh EXAMPLE_CALLER FIXTURE_TOOL
set -eu
caller_program=$1
fixture=$2

fail() {
  echo "profile-through-caller: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/datamend-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The backup copies go beside the calling program, so it runs from here.
mkdir "$work/bin" "$work/files"
caller=$work/bin/example_caller
cp "$caller_program" "$caller"
files=$work/files

hand_made='; made by hand\r\n[FILEINFO]\r\n  VERSION = 10.00 \t\r\n\r\n[PROJECT]\r\nNAME = a b\r\n\032'
upgraded='; made by hand\r\n[FILEINFO]\r\n  VERSION=23.00 \t\r\n\r\n[PROJECT]\r\nNAME = a b\r\n\032'

for ext in prj VOZ; do
  file=$files/p.$ext
  "$fixture" make "$file" 10.00
  printf "$hand_made" | "$fixture" set-profile "$file"
  "$caller" 23.00 10.00 "$file" >/dev/null 2>"$work/err" || fail "$ext: not upgraded: $(cat "$work/err")"
  [ "$ext" = VOZ ] && file=$files/p.JGCX
  "$fixture" profile "$file" >"$work/got"
  printf "$upgraded" >"$work/want"
  cmp -s "$work/got" "$work/want" || fail "$ext: the profile was not kept: $(od -c "$work/got")"

  for version in '"16.00"' V16.00 ''; do
    printf '[FILEINFO]\r\nVERSION=%s\r\n' "$version" | "$fixture" set-profile "$file"
    cp "$file" "$work/before"
    if "$caller" 23.00 10.00 "$file" 2>"$work/err"; then fail "$ext: VERSION=$version upgraded"; fi
    grep -q 'project file names an unreadable version' "$work/err" ||
      fail "$ext: VERSION=$version: $(cat "$work/err")"
    cmp -s "$file" "$work/before" || fail "$ext: VERSION=$version: the file changed"
  done
  rm -f "$files"/*
done
