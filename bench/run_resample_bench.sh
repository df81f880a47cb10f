#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the filters benchmark optimised and runs it once (as run_stretch_bench.sh does).
exec bash "$(dirname "$0")/run_stretch_bench.sh" bench_resample
