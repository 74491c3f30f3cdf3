// Writes the seed corpus of every fuzzer: fuzz_corpus_gen <dir> fills <dir>/<target>/ with one
// file per seed. Seeds are well-formed inputs made with the platform's and the package's own
// writers (requests, replies, handles, status headers, frames, driver returns), so each fuzzer
// starts from inputs that reach deep into its target and mutates from there. The seed sets live
// beside it by transport: core_seeds.cpp, socket_seeds.cpp, driver_seeds.cpp.
#include <cstdio>

#include "seed_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  seeds::setSeedRoot(argv[1]);
  seeds::writeCoreSeeds();
  seeds::writeSocketSeeds();
  seeds::writeDriverSeeds();
  return 0;
}
