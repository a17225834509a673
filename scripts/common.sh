# The settings that the scripts share.
PRESET=${PRESET:-default}
JOBS=${JOBS:-$(nproc)}
if [ "$PRESET" = default ]; then BUILD_DIR=build; else BUILD_DIR=build-$PRESET; fi
# Where scripts/setup puts Node.js when the system's is too old.
NODE_DIR=$PWD/.cache/node
export PATH=$NODE_DIR/node_modules/.bin:$PATH

# The sanitizers stop a program at its first finding, with a stack. Their frames are up to three
# times larger, and the deepest recursions are bounded for the usual 8 MB of stack.
if [ "$PRESET" != default ]; then
  ulimit -s 32768
  supp=$PWD/tests/support/sanitizers
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:halt_on_error=1}
fi
