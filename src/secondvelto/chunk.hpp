// One embedded piece of an indexed file, and the loaded note index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

struct Chunk {
  std::string path;
  uint64_t chunk_index = 0;
  std::string text;
  std::vector<float> embedding;
};

struct SecondVeltoIndex {
  std::vector<Chunk> chunks;
  std::string root;
};

}  // namespace velto
