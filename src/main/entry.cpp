#include "main/state.h"

int main(int argc, char** argv) { return vantry::vantry_main(argc, argv); }
