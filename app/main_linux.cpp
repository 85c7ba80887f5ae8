// Linux: the process entry.
#include "app/controller.h"

int main() { return RunControl(); }
