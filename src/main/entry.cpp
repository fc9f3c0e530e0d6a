// vantry's entry: the environment is read here and nowhere else.
#include <cstdlib>

#include "main/state.h"

int main(int argc, char** argv) {
  return vantry::vantry_main(argc, argv, std::getenv("VANTRY_CONFIRM"), std::getenv("VANTRY_OUTPUT"));
}
