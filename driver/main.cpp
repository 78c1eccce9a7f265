#include <iostream>

#include "driver/driver.h"

int main() {
  // Standard output goes through std::cout only, so it need not keep in step
  // with C stdio; std::cerr stays tied to std::cout, so what was written
  // before an error message still comes out first.
  std::ios::sync_with_stdio(false);
  return runExperiment();
}
