# The settings that the scripts share.
PRESET=${PRESET:-default}
JOBS=${JOBS:-$(nproc)}
if [ "$PRESET" = default ]; then BUILD_DIR=build; else BUILD_DIR=build-$PRESET; fi
