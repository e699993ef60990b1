#!/usr/bin/env bash
# Every file-system call of the library goes through archive/support's
# system_calls (which makes none in a process the work does not belong
# to): no other source of the library calls the system for a file, a
# folder or a descriptor of one by itself. (The program that makes the
# character tables at build time is no part of the library.)
# usage: check-system-calls.sh SOURCE_ROOT
set -eu
root=$1
calls='open|openat|openat2|creat|close|dup|dup2|dup3|fcntl|read|write|pread|pwrite|lseek|getdents64|fsync|fdatasync|syncfs|flock|stat|lstat|fstat|fstatat|statx|statvfs|access|faccessat|readlink|readlinkat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|mkdir|mkdirat|rmdir|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|truncate|ftruncate|utimensat|futimens|getxattr|setxattr|fgetxattr|fsetxattr|flistxattr|fremovexattr|opendir|fdopendir|mkstemp|mkostemp|mkdtemp|tmpfile|fopen|remove'
found=$(cd "$root" && grep -rnE "(^|[^A-Za-z0-9_:.>])(::|std::)($calls)\(" archive projectdb datamend/export \
          --include='*.cpp' --include='*.h' |
        grep -vE '^(archive|projectdb)/([a-z_]+/)*(tests|fuzz)/' |
        grep -v '^archive/support/system_calls.cpp:' |
        grep -v '^projectdb/common/gbk_table_generator.cpp:' |
        grep -vE 'std::remove\([A-Za-z_]+\.begin\(\)' || true)
if [ -n "$found" ]; then
  echo "file-system calls made past archive/support/system_calls:" >&2
  echo "$found" >&2
  exit 1
fi
