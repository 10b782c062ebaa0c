// Velto IDE's entry: everything happens in run().
#include "app/startup.hpp"

int main(int argc, char** argv) { return velto::run(argc, argv); }
