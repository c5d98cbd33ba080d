#!/bin/sh
# A project of a user's, built with emscripten against the library installed as doc/wasm.md
# says: the library configured with emcmake (-pthread) and installed into a prefix,
# then the examples (examples/CMakeLists.txt, which finds the installed chunkmodel) built with
# emcmake against that prefix, with the link options the doc names, and the terrain example run
# under plain node, its output compared with examples/terrain.out.
#   wasm_consumer.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
export NODE_PATH=/usr/share/nodejs
prefix=$work/wasm-prefix
emcmake cmake -S "$source" -B "$work/library" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCHUNK_TEST_EXAMPLES=OFF -DCMAKE_CXX_FLAGS=-pthread \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/library.log" 2>&1 || { cat "$work/library.log"; exit 1; }
cmake --build "$work/library" --target install >>"$work/library.log" 2>&1 ||
  { cat "$work/library.log"; exit 1; }
link="-pthread -sPROXY_TO_PTHREAD -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB -sABORTING_MALLOC=0 -sEXIT_RUNTIME"
link="$link -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0"
emcmake cmake -S "$source/examples" -B "$work/app" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_CXX_FLAGS=-pthread \
  -DCMAKE_EXE_LINKER_FLAGS="$link" >"$work/app.log" 2>&1 || { cat "$work/app.log"; exit 1; }
cmake --build "$work/app" --target terrain >>"$work/app.log" 2>&1 || { cat "$work/app.log"; exit 1; }
# The library came from the prefix, not from a source tree.
grep -q "chunkmodel_DIR:PATH=$prefix/" "$work/app/CMakeCache.txt" ||
  { echo "wasm_consumer.sh: chunkmodel was not found in $prefix" >&2; exit 1; }
env -u NODE_PATH timeout 60 node "$work/app/terrain.js" >"$work/terrain.out"
cmp "$work/terrain.out" "$source/examples/terrain.out"
echo "wasm_consumer.sh: the installed library's user ran under node as expected"
