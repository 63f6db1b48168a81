/*
 * Reads calmpage-filter's command line into workbench_options and holds its usage text. Arguments
 * are read left to right: a lone "-", anything not starting with "-", and everything after "--" is
 * a page. An option that takes a value accepts "--name=value" or "--name value", and the second
 * form moves the caller's index past the value. After the loop, --check is refused alongside
 * anything but --config, and without --check an empty page list becomes standard input.
 */
#include "main/workbench/workbench_options.hpp"

#include <stdexcept>

const char* const workbench_usage =
    "Usage: calmpage-filter [--config FILE] [--user-agent UA] [--url URL] [--explain] [PAGE...]\n"
    "       calmpage-filter [--config FILE] --check\n"
    "\n"
    "Runs calmpage's filter chain over each PAGE (none, or '-', reads standard input) as the\n"
    "proxy would, and prints the filtered page. Nothing is written but standard output and\n"
    "standard error.\n"
    "\n"
    "  --config FILE     the settings to use (default: ./config.xml, or the standard\n"
    "                    settings when there is none)\n"
    "  --user-agent UA   decide as the proxy would for this browser: a page the proxy would\n"
    "                    not filter for it is printed unchanged (exit 1)\n"
    "  --url URL         the page's address, for the same decision (\"calmpage=off\",\n"
    "                    url_blacklist)\n"
    "  --explain         print every replacement instead of the page: the filter, where\n"
    "                    (line:column of the page given, columns in characters), the text\n"
    "                    and what it became, and each filter's CPU time\n"
    "  --check           check every pattern and filter of the settings\n"
    "  --help            print this text\n"
    "\n"
    "Exit status: 0 a page changed (or --check found nothing wrong), 1 no page changed,\n"
    "2 an error (unreadable page or settings, bad option, a failing filter, a bad pattern).\n";

namespace {

/// The value of an option given as "--name=value" or "--name value".
std::string option_value(const std::vector<std::string>& arguments, std::size_t& i,
                         const std::string& name) {
  const std::string& argument = arguments[i];
  // The caller has already matched the name, so the character after it decides: "--config=x"
  // yields "x".
  if (argument.size() > name.size() && argument[name.size()] == '=') {
    return argument.substr(name.size() + 1);
  }
  // An option given last with nothing after it throws, and main prints the message with the usage.
  if (i + 1 >= arguments.size()) throw std::invalid_argument(name + " needs a value");
  // Moves `i` so the caller's loop skips the value; a value starting with "-" is still taken, so
  // "--url -" reads "-" as the URL.
  return arguments[++i];
}

/// Whether `argument` is option `name`, alone or with "=value".
bool is_option(const std::string& argument, const std::string& name) {
  // starts_with ensures the index is in range: when the lengths are equal, the first test already
  // holds. "--configx" matches neither test.
  return argument == name || (argument.starts_with(name) && argument[name.size()] == '=');
}

}  // namespace

workbench_options parse_workbench_options(const std::vector<std::string>& arguments) {
  workbench_options options;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is tested before the leading dash, so it names standard input rather than an
    // option.
    if (options_end || argument == "-" || !argument.starts_with("-")) {
      options.pages.push_back(argument);
    } else if (argument == "--") {
      options_end = true;
    } else if (is_option(argument, "--config")) {
      options.config_path = option_value(arguments, i, "--config");
      // Both "--config=" and "--config ''" are refused, since an empty path means the default
      // settings.
      if (options.config_path.empty()) throw std::invalid_argument("--config needs a file name");
    } else if (is_option(argument, "--user-agent")) {
      options.user_agent = option_value(arguments, i, "--user-agent");
    } else if (is_option(argument, "--url")) {
      options.url = option_value(arguments, i, "--url");
    } else if (argument == "--explain") {
      options.explain = true;
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else {
      throw std::invalid_argument("unknown option " + argument);
    }
  }
  if (options.check && (options.explain || !options.pages.empty() || options.user_agent ||
                        options.url)) {
    throw std::invalid_argument("--check takes no page and no other option but --config");
  }
  // Standard input is added only when filtering, so --check keeps an empty page list.
  if (!options.check && options.pages.empty()) options.pages.push_back("-");
  return options;
}
