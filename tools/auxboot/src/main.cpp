// auxboot: loads and starts the auxiliary core's firmware, or stops, starts or kicks the core.
#include <iostream>

#include "auxboot/auxboot.h"

int main(int argc, char** argv) {
  const int rc = auxboot::run(std::vector<std::string>(argv, argv + argc), "/dev/mem", "/proc/cpuinfo", std::cout);
  std::cout.flush();
  return rc;
}
