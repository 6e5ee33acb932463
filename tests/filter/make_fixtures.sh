#!/usr/bin/env bash
# Remakes the committed multichannel fixture of the filter tests from a native build tree:
# the stream from mc_fixture_writer, its six-channel PCM from the native decode tool.
#   bash tests/filter/make_fixtures.sh build/native
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
cmake --build "$build" --target mc_fixture_writer decode
"$build/tests/filter/mc_fixture_writer" "$here/fixtures/l2_48k_mc.mp2"
"$build/tools/decode" "$here/fixtures/l2_48k_mc.mp2" "$here/fixtures/l2_48k_mc.mp2.raw"
