# The settings that the scripts share.
PRESET=${PRESET:-default}
JOBS=${JOBS:-$(nproc)}
if [ "$PRESET" = default ]; then BUILD_DIR=build; else BUILD_DIR=build-$PRESET; fi
# Where scripts/setup puts Node.js when the system's is too old.
NODE_DIR=$PWD/.cache/node
export PATH=$NODE_DIR/node_modules/.bin:$PATH
