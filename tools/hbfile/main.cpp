#include <cstdio>
#include <fstream>
int main(int argc, char** argv) {
  // Placeholder until the preparer's tool lands: writes an empty file.
  if (argc >= 5) std::ofstream(argv[4], std::ios::binary);
  return 0;
}
