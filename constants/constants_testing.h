// For unit tests, the fuzzer and the benchmark only: the library itself
// always reads the blob from its resources.
#pragma once

#include <cstddef>

// Makes load_constant_pool read `blob` (header and sections, `size` bytes,
// kept alive by the caller) instead of the library's resource, and verify it
// on its next call. Null goes back to the resource. Sharing tables and the
// objects already decoded stay as they are.
void constants_use_blob(const unsigned char *blob, std::size_t size);
