// calmpage-filter: runs the proxy's filter chain over pages given on the command line,
// so a filter can be tried without a browser. It shares every filter, the engine and
// the decisions with the proxy, and writes no file.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/workbench/stderr_logger.hpp"
#include "main/workbench/workbench_options.hpp"
#include "main/workbench/workbench_run.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  stderr_logger logger;
  quarn::set_logger(&logger, false);
  try {
    const workbench_options options =
        parse_workbench_options(std::vector<std::string>(argv + 1, argv + argc));
    return run_workbench(options, std::cout, std::cerr);
  } catch (const std::invalid_argument& e) {
    std::cerr << "calmpage-filter: " << e.what() << "\n" << workbench_usage;
    return workbench_error;
  } catch (const std::exception& e) {
    std::cerr << "calmpage-filter: " << e.what() << "\n";
    return workbench_error;
  }
}
