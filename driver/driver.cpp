#include "driver/driver.h"

#include <iostream>

#include "input/input.h"

int runExperiment() {
  loadRules();
  return 0;
}
