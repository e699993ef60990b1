#!/usr/bin/env bash
# The dynamic symbol table of the library holds the two C functions and
# nothing else of ours, it registers no thread-local destructor, and its
# soname carries the interface version.
# usage: check-exports.sh LIBRARY SONAME
set -eu
library=$1
soname=$2
expected=$'UpgradeFile16\nUpgradeFile16LastError'
defined=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$defined" != "$expected" ]; then
  echo "defined dynamic symbols of $library:" >&2
  echo "$defined" >&2
  echo "expected exactly:" >&2
  echo "$expected" >&2
  exit 1
fi
for name in UpgradeFile16 UpgradeFile16LastError; do
  if ! nm -D --defined-only "$library" | grep -Eq "^[0-9a-f]+ T $name\$"; then
    echo "$name is not a function in the text section" >&2
    exit 1
  fi
done
# A thread-local object with a destructor keeps the library mapped after
# its last dlclose until the thread that made it ends.
if nm -D --undefined-only "$library" | grep -q '__cxa_thread_atexit'; then
  echo "$library registers a thread-local destructor" >&2
  exit 1
fi
actual=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
if [ "$actual" != "$soname" ]; then
  echo "soname of $library is '$actual', expected '$soname'" >&2
  exit 1
fi
