// SPDX-License-Identifier: GPL-3.0-or-later
// How the process's heap treats the large blocks every file needs.
#pragma once

namespace velmora::engine {

// Every file needs a raster as large as its decoded picture (36 MB for 12 megapixels). By default
// the C library maps each such block fresh from the system and hands it back when it is freed, so
// every file pays again for the system to fault in and zero each page: about 10% of a file's
// time. Kept in the heap instead, the freed raster serves the next file (each worker thread keeps
// its own heap, so two workers' blocks do not fragment each other). Blocks above 1 GiB still go
// straight to the system. Process-wide; called once by each program at start.
void keep_rasters_for_reuse();

}  // namespace velmora::engine
