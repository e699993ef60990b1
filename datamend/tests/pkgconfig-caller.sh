#!/usr/bin/env bash
# Installs the library into a temporary prefix, builds the example caller
# against the install through pkg-config alone, and upgrades a project file
# with it (the caller lives in the prefix, so its backup copy lands there).
# usage: pkgconfig-caller.sh BUILD_DIR C_COMPILER EXAMPLE_SOURCE FIXTURE_TOOL [CFLAG...]
set -eu
build=$1
cc=$2
source=$3
fixture=$4
shift 4

fail() {
  echo "pkgconfig-caller: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/datamend-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name datamend.pc)
[ -n "$pc" ] || fail "no datamend.pc installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir datamend)
includedir=$(pkg-config --variable=includedir datamend)
[ -f "$includedir/datamend.h" ] || fail "no header in $includedir"
# The soname link is what a linked program loads; the plain name is for the linker.
[ -L "$libdir/libDatamend.so" ] || fail "no libDatamend.so link in $libdir"
[ -e "$libdir/libDatamend.so.1" ] || fail "no libDatamend.so.1 in $libdir"
# The header refers to the document by this place in the prefix.
[ -f "$prefix/share/doc/datamend/datamend-upgrade.md" ] || fail "no datamend-upgrade.md in share/doc/datamend"

mkdir -p "$prefix/bin"
caller=$prefix/bin/example_caller
# The temporary prefix is no folder the loader searches: the caller names
# it, as the README tells a caller of such a prefix to.
# shellcheck disable=SC2046  # pkg-config's output is a list of words
"$cc" -std=c11 -pedantic -Wall -Wextra -Werror "$@" -o "$caller" "$source" $(pkg-config --cflags --libs datamend) \
  -Wl,-rpath,"$libdir"

"$fixture" make "$work/p.VOZ" 21.00
"$caller" 22.00 21.00 "$work/p.VOZ" >/dev/null || fail "the upgrade failed"
[ -f "$work/p.JGCX" ] || fail "p.VOZ was not converted to p.JGCX"
[ -f "$prefix/bin/Back/bak/p.bak" ] || fail "no backup copy beside the caller"

if "$caller" 22.00 09.50 "$work/p.JGCX" 2>"$work/reason"; then
  fail "a refused key was reported as upgraded"
fi
grep -q "^not upgraded: ." "$work/reason" || fail "a refusal without its reason: $(cat "$work/reason")"
