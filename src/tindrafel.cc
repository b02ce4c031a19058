// The process entry: hands the argument vector to the search driver.

#include "main.h"

int main(int argc, char** argv) { return search_levels(argc, argv); }
