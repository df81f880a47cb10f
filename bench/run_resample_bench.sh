#!/usr/bin/env bash
# Builds the filters benchmark optimised and runs it once (as run_stretch_bench.sh does).
exec bash "$(dirname "$0")/run_stretch_bench.sh" bench_resample
