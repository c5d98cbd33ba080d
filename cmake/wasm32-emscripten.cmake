# WebAssembly (wasm32) with Debian's emscripten (package emscripten, 3.1.6 with clang 14). Its
# programs, the tests among them, run under node, as a cross build's run under its emulator.
# Linking runs emscripten's optimiser, which loads Debian's acorn module: NODE_PATH must name
# /usr/share/nodejs while building (the wasm preset sets it; a build started otherwise fails at
# the first link with "Cannot find module 'acorn'"). Running the programs needs nothing of it.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/node)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Threads: every object is compiled for shared memory and atomics (-pthread), or the link
# refuses to mix them. GoogleTest is compiled in C++ and C.
# Exceptions are caught (-fexceptions; emscripten's default only lets them end the program): a
# block whose constructor throws gives its memory back to the pool, and the suite shows it.
set(CMAKE_CXX_FLAGS_INIT "-pthread -fexceptions")
set(CMAKE_C_FLAGS_INIT -pthread)

# What every program is linked with, and why:
# - -pthread with PROXY_TO_PTHREAD: main runs on a thread of its own, and the runtime's own
#   thread (node's main thread, or the browser's) stays free to start the worker of each new
#   thread. A fixed pool (PTHREAD_POOL_SIZE=N) would start N workers with every program, and a
#   program that had more threads at once than N would hang: the thread that waits for them
#   blocks the very thread that must start their workers. The suite has up to 32 at once.
# - ALLOW_MEMORY_GROWTH up to MAXIMUM_MEMORY=4GB, all that a 32-bit address reaches: the heap
#   starts at 16 MiB and grows as the program asks. ABORTING_MALLOC=0 (the default with growth,
#   stated here since the model relies on it): a request that memory cannot meet makes malloc
#   answer null, as a C library's does, and the model ends the program with "Memory allocation
#   failed" and status 1, not emscripten's "Aborted(OOM)" (tests wasm.fill-world.*).
#   emscripten warns that threads with a heap that grows "may run non-wasm code slowly": the
#   JavaScript side checks before each access to the heap whether it has grown; the program's
#   own code, all of it wasm, is not slowed. The warning is off.
# - EXIT_RUNTIME: the end of main ends node, with main's status, although the thread workers
#   are still there; without it node waits for them for ever.
# The programs for node (the web page's is linked otherwise: examples/web/) add:
# - ENVIRONMENT=node with NODERAWFS: the program's files and descriptors are node's own, so
#   standard input, output and error are the real files, pipes or devices, byte for byte and
#   with their errors (ENOSPC from /dev/full), instead of emscripten's line-buffered console.
# - WASM_ASYNC_COMPILATION=0: the .wasm beside the .js is read with node's fs and compiled at
#   once. The asynchronous start of this emscripten fetches it with `fetch` wherever that exists,
#   and node has had it since 18: a plain `node program.js` stopped with ERR_INVALID_URL (it
#   took `node --no-experimental-fetch`). Node compiles a module of any size synchronously, so
#   this costs nothing there; the browser does not, hence the page's own link.
set(chunk_wasm_link_options
  "-pthread -fexceptions -sPROXY_TO_PTHREAD -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB -sABORTING_MALLOC=0 -sEXIT_RUNTIME -Wno-pthreads-mem-growth")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "${chunk_wasm_link_options} -sENVIRONMENT=node -sNODERAWFS -sWASM_ASYNC_COMPILATION=0")
