#include "app/entry.h"

int main(int argc, char** argv) { return sorvel::process_main(argc, argv); }
