// The consumer of streamed plaintext: called with each chunk (pointer, byte count) and answering
// true to go on or false to stop early; after the last chunk it is called once more with
// (nullptr, 0), the end-of-data mark. It may be empty, meaning "write an output file instead".
#pragma once

#include <cstdint>
#include <functional>

using ChunkSink = std::function<bool(const char* data, int32_t count)>;
