#pragma once

#include <iosfwd>

#include "main/workbench/workbench_options.hpp"

/// calmpage-filter's exit statuses.
enum workbench_status : int { page_changed = 0, page_unchanged = 1, workbench_error = 2 };

/// Does what `options` ask: prints the filtered pages (or the report of every match, or
/// the check of the settings) to `out`, notes and errors to `err`. Returns the exit
/// status: 0 when a page changed (or the check found nothing wrong), 1 when none did,
/// 2 on any error.
int run_workbench(const workbench_options& options, std::ostream& out, std::ostream& err);
