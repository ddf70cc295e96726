#!/usr/bin/env bash
# Installs the peer compressors and lilv, builds the host benchmark and the
# plug-in in build/bench, and runs the benchmark on the built bundles.
# Extra arguments go to the benchmark (see its --help).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${CORVALLINE_BENCH_BUILD:-$root/build/bench}"

CORVALLINE_EXTRA_PACKAGES="liblilv-dev lsp-plugins-lv2 x42-plugins calf-plugins" "$root/scripts/setup-deps"

if [ "${1:-}" = "--install-only" ]; then
    exit 0
fi

# Compiled through ccache where it is installed, so that a rebuild after a
# small change, or of another checkout, takes seconds.
launchers=()
if command -v ccache >/dev/null; then
    launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALLINE_BUILD_BENCHMARKS=ON "${launchers[@]}" >/dev/null
cmake --build "$build" --target Corvalline_LV2 Corvalline_VST3 corvalline-host-benchmark -j"${CORVALLINE_BENCH_JOBS:-$(nproc)}"

artefacts="$build/source/Corvalline_artefacts/Release"
exec "$build/benchmarks/host/corvalline-host-benchmark_artefacts/Release/corvalline-host-benchmark" \
    --lv2 "$artefacts/LV2/Corvalline.lv2" --vst3 "$artefacts/VST3/Corvalline.vst3" "$@"
