#include "app/entry.h"

int main() { return sorvel::process_main(); }
