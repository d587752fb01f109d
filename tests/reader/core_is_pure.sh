#!/usr/bin/env bash
# The core is the format alone. Fails when a source in its folder includes a
# thread, file or system header, or when its library calls such a function.
#
#   core_is_pure.sh DECODER_DIR LIBRARY
set -euo pipefail
dir=$1
library=$2
status=0

headers='thread|mutex|shared_mutex|condition_variable|future|atomic|semaphore|barrier|latch|stop_token'
headers+='|fstream|filesystem|iostream|cstdio|stdio\.h|csignal|signal\.h|pthread\.h|unistd\.h|fcntl\.h'
headers+='|sched\.h|dirent\.h|dlfcn\.h|sys/[a-z_]+\.h|linux/[a-z_]+\.h'
if grep -nE "^\s*#\s*include\s*<($headers)>" "$dir"/*.h "$dir"/*.cpp; then
  echo "FAIL: the core includes a thread, file or system header (above)" >&2
  status=1
fi

# Undefined symbols of the library: what it calls from elsewhere.
calls='pthread_[a-z_]+|std::thread|std::__1::thread|open|open64|openat|read|write|pread|pwrite|close'
calls+='|lseek|lseek64|fopen|fopen64|fread|fwrite|fclose|mmap|mmap64|munmap|ioctl|fstat|stat|sched_[a-z_]+'
calls+='|sysconf|getenv|signal|sigaction|sigprocmask|clock_gettime|nanosleep|fork|syscall'
found=$(nm -uC "$library" | awk '{print $2}' | sed 's/@.*//' | grep -xE "$calls" || true)
if [ -n "$found" ]; then
  echo "FAIL: the core library calls:" $found >&2
  status=1
fi
[ $status = 0 ] && echo "the core includes and calls no thread, file or system function"
exit $status
