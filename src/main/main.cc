#include "main/run.h"

int main(int argc, char** argv) { return qelt::run_command(argc, argv); }
