#include "driver/driver.h"

int main() { return runExperiment(); }
