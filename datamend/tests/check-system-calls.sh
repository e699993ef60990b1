#!/usr/bin/env bash
# Every file-system call of the library goes through archive/support's
# system_calls (which makes none in a process the work does not belong
# to): no other source of the library calls the system for a file, a
# folder or a descriptor of one by itself. (The program that makes the
# character tables at build time is no part of the library.)
# The sources are searched for calls written out, and the compiled
# libraries for the C library's functions each object calls, whatever way
# the source named them.
# usage: check-system-calls.sh SOURCE_ROOT STATIC_LIBRARY...
set -eu
root=$1
shift
calls='open|openat|openat2|creat|close|dup|dup2|dup3|fcntl|read|write|pread|pwrite|lseek|getdents64|fsync|fdatasync|syncfs|flock|stat|lstat|fstat|fstatat|statx|statvfs|access|faccessat|readlink|readlinkat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|mkdir|mkdirat|rmdir|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|truncate|ftruncate|utimensat|futimens|getxattr|setxattr|fgetxattr|fsetxattr|flistxattr|fremovexattr|opendir|fdopendir|mkstemp|mkostemp|mkdtemp|tmpfile|fopen|remove'
found=$(cd "$root" && grep -rnE "(^|[^A-Za-z0-9_:.>])(::|std::)($calls)\(" archive projectdb datamend/export \
          --include='*.cpp' --include='*.h' |
        grep -vE '^(archive|projectdb)/([a-z_]+/)*(tests|fuzz)/' |
        grep -v '^archive/support/system_calls.cpp:' |
        grep -v '^projectdb/common/gbk_table_generator.cpp:' |
        grep -vE 'std::remove\([A-Za-z_]+\.begin\(\)' || true)
# The same calls under the names the C library gives them for large files.
symbols="$calls|open64|openat64|creat64|pread64|pwrite64|lseek64|fcntl64|stat64|lstat64|fstat64|fstatat64|statvfs64|truncate64|ftruncate64|readdir|readdir64|closedir|mkostemp64|mkstemp64|fopen64|copy_file_range|sendfile|fallocate|posix_fallocate"
for library in "$@"; do
  called=$(nm -A -u "$library" | awk -v names="^($symbols)(@.*)?$" '$NF ~ names { print $1, $NF }' |
           grep -v 'system_calls\.cpp\.o:' || true)
  found="$found${called:+$called
}"
done
if [ -n "$found" ]; then
  echo "file-system calls made past archive/support/system_calls:" >&2
  echo "$found" >&2
  exit 1
fi
